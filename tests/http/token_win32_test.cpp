// Windows: an existing "kvitor.token" is used only while its owner and its
// access list keep it to the user, as mode 0600 does on Linux. The decision
// on descriptors made from SDDL as a table; then the real file, made by
// kvitor and then opened to others.
#include "http_platform.h"
#include "token_access_win32.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using kvitor::http::LoadOrCreateToken;
using kvitor::http::TokenAccessProblem;

// Returns the raw TOKEN_USER bytes rather than the SID itself, because the SID that the structure
// points to lies in the same buffer.
std::vector<char> CurrentUser()
{
    HANDLE process = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    DWORD size = 0;
    // Called with no buffer, this is expected to fail; it is made only to learn the size that the
    // second call needs.
    GetTokenInformation(process, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    EXPECT_TRUE(GetTokenInformation(process, TokenUser, buffer.data(), size, &size));
    CloseHandle(process);
    return buffer;
}

// The pointer leads into the caller's buffer, so it holds only while that vector lives and is not
// resized. The non-const reference keeps a temporary from being passed.
PSID Sid(std::vector<char>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

std::string SidText(PSID sid)
{
    LPSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(sid, &text));
    // A failed conversion leaves the pointer null and gives an empty text; LocalFree accepts null.
    std::string s = text ? text : "";
    LocalFree(text);
    return s;
}

// The search goes on after the inserted text, so a replacement that contains the sought text is
// not replaced again. The sought text must not be empty, or the loop would not end.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

struct AccessCase {
    const char* name;
    const char* sddl; // U: the user running the test
    bool trusted;
};

// Rows that differ in one entry show what decides: the Everyone entry is refused when it allows
// reading, but accepted as a denial or as inherit-only (IO), which does not apply to the file
// itself.
const AccessCase kAccess[] = {
    {"the user's own, as kvitor makes it", "O:UD:P(A;;FA;;;U)", true},
    {"owned by the administrators, with SYSTEM", "O:BAD:P(A;;FA;;;U)(A;;FA;;;SY)(A;;FA;;;BA)", true},
    {"Everyone may read it", "O:UD:P(A;;FA;;;U)(A;;FR;;;WD)", false},
    {"Users may read it", "O:UD:(A;;FA;;;U)(A;;0x120089;;;BU)", false},
    {"Authenticated Users may change it", "O:UD:(A;;FA;;;U)(A;;0x1301bf;;;AU)", false},
    {"another account may read it", "O:UD:P(A;;FA;;;U)(A;;FR;;;S-1-5-21-1-2-3-1001)", false},
    {"another user's file", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;U)", false},
    {"no access list given", "O:U", false},
    {"a denial of Everyone takes nothing", "O:UD:P(D;;FA;;;WD)(A;;FA;;;U)", true},
    {"an entry for a folder's children only", "O:UD:P(A;OICIIO;FA;;;WD)(A;;FA;;;U)", true},
};

TEST(TokenAccess, OnlyTheOwnersFileIsTrusted)
{
    std::vector<char> user = CurrentUser();
    const std::string me = SidText(Sid(user));
    for (const AccessCase& c : kAccess) {
        // With the user S-1-5-21-7, "O:UD:P(A;;FA;;;U)" becomes
        // "O:S-1-5-21-7D:P(A;;FA;;;S-1-5-21-7)". The semicolon in ";U)" keeps BU and AU from being
        // changed.
        const std::string sddl = Replace(Replace(c.sddl, ";U)", ";" + me + ")"), "O:U", "O:" + me);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            << c.name << ": " << sddl;
        const std::string problem = TokenAccessProblem(sd, Sid(user));
        LocalFree(sd);
        EXPECT_EQ(problem.empty(), c.trusted) << c.name << ": " << problem;
    }
}

// A null access list grants everyone everything (made by hand: SDDL's
// NO_ACCESS_CONTROL is read differently by wine).
TEST(TokenAccess, ANullAccessListIsOpenToAll)
{
    std::vector<char> user = CurrentUser();
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // The user is the owner, so only the access list can be the reason for refusal. The descriptor
    // keeps a pointer to the SID, so the buffer must outlive it.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, Sid(user), FALSE));
    // The first TRUE says that a list is present, though null; with FALSE the pointer would be
    // ignored and the descriptor would have no list at all.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_NE(TokenAccessProblem(&sd, Sid(user)), "");
}

TEST(TokenAccess, ARealTokenFileOpenedToEveryoneIsNotUsed)
{
    std::random_device random;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kvitor-token-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string() + "\\";
    const auto first = LoadOrCreateToken(folder);
    ASSERT_EQ(first.token.size(), 64u) << first.problem;
    // The second call must accept the file that the first one made; this shows that the later
    // refusal comes from the changed access list.
    const auto again = LoadOrCreateToken(folder);
    EXPECT_EQ(again.token, first.token) << again.problem;

    // Everyone given read access, as a copy into a shared folder would inherit.
    const std::wstring path = (dir / "kvitor.token").wstring();
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<char> user = CurrentUser();
    const std::string sddl = "D:P(A;;FA;;;" + SidText(Sid(user)) + ")(A;;FR;;;WD)";
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    // Only the access list is replaced, the owner stays. PROTECTED keeps the folder's inheritable
    // entries out, so the file has just the two entries given. The list lies inside the
    // descriptor, which is therefore freed only afterwards.
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);
    const auto open = LoadOrCreateToken(folder);
    EXPECT_TRUE(open.token.empty()) << "a token Everyone can read is used";
    // S-1-1-0 is the SID of Everyone, written WD in the SDDL above.
    EXPECT_NE(open.problem.find("S-1-1-0"), std::string::npos) << open.problem;
    EXPECT_EQ(open.problem.find(first.token), std::string::npos) << "the problem never holds the token";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
