// kasalink.dll as a Delphi or C caller meets it: loaded by name, every
// export bound by its plain name, the reply record read by byte offset.
// Each test loads the DLL afresh, so each starts from the link state at load.
#include "kasalink.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the binary contract of a 32-bit DLL: its export table, the byte layout of the reply
// record and the routes by which a reply reaches its caller. The fixture loads the library and
// binds functions by name; the tests then call them with no device behind the port, so replies
// carry the no-reply bit. A reply comes back either through onReply, which stores it in
// g_delivered, or as a message whose lParam is the record's address. Both routes end in
// readRecord, so the same offsets are checked for each. Apart from the refusal test, InitFPport
// has to come before the first command.
const char* const kExports[] = {
    "InitFPport", "CloseFPport", "GetRSId", "SetPortDevice", "SendCmdAll", "SendCmdMsg", "SendCmdCbk",
    "SendLast", "SetMessageNum", "SetWinDosPage", "GetWinDosPage", "CmdDescription",
    // Receipt commands
    "OpenFiscalReceipt", "OpenRepaymentReceipt", "SaleArticle", "SaleArticleAndDisplay", "SubTotal", "Total",
    "PrintFiscalText", "CloseFiscalReceipt", "ResetReceipt", "OpenNonfiscalReceipt", "PrintNonfiscalText",
    "CloseNonfiscalReceipt", "MakeReceiptCopy", "CutReceipt", "OpenDrawer", "AdvancePaper",
    "ServiceInputOutput", "GetReceiptInfo", "GetLastReceipt", "SetDecimals", "SetShowAmount",
    // Reports, closures and fiscal memory
    "FiscalClosure", "PrintReportByDate", "PrintFiscalMemoryByDate", "PrintReportByNum",
    "PrintFiscalMemoryByNum", "ArticulsReport", "OperatorsReport", "GetTaxRates", "GetLastTaxRates",
    "LastFiscalClosure", "FiscalMemoryLookup", "GetCurrentTaxes", "GetCurrentSums", "GetFreeClosures",
    "DayInfo", "GetFiscalClosureStatus",
    // Device programming
    "SetDateTime", "GetDateTime", "SetHeaderFooter", "SetTaxNumber", "GetTaxNumber", "SetTaxType",
    "GetCurrentTaxRates", "SetMulDecCurRF", "GetMulDecCurRF", "Fiscalise", "SetCountrySerial",
    "SetFiscalNumber", "ProgramTestArea", "GetOperatorInfo", "SetOperatorPassword", "SetOperatorName",
    "ClearOperatorPassword", "OperatorDataNull", "ProgrammingArticle", "ChangeArticlePrice", "DeleteArticle",
    "GetArticleInfo", "GetCommonArticleInfo", "GetFirstArticleNum", "GetNextArticleNum",
    "GetFirstFreeArticleNum",
    // Display, diagnostics and status
    "ClearDisplay", "DisplayTextUL", "DisplayTextLL", "DisplayFreeText", "DisplayDateTime", "PrinterBeep",
    "GetStatus", "GetDiagnosticInfo", "PrintDiagnosticInfo",
    // The SEQ of the last request, for a caller's trace (an addition)
    "GetLastSeq",
};

using InitFn = std::int32_t(__stdcall*)(std::int32_t, std::int32_t);
using CloseFn = std::int32_t(__stdcall*)();
using GetRSIdFn = std::int32_t(__stdcall*)();
using SendAllFn = std::int32_t(__stdcall*)(KasaWindow, ReplyCallback, std::int32_t, std::int32_t, const char*);
using SendMsgFn = std::int32_t(__stdcall*)(KasaWindow, std::int32_t, std::int32_t, const char*);
using SendCbkFn = std::int32_t(__stdcall*)(ReplyCallback, std::int32_t, std::int32_t, const char*);
using SetMessageNumFn = std::int32_t(__stdcall*)(std::int32_t);
using DescriptionFn = const char*(__stdcall*)(std::int32_t);
using CutFn = std::int32_t(__stdcall*)(KasaWindow, ReplyCallback, std::int32_t);
using SaleFn = std::int32_t(__stdcall*)(KasaWindow, ReplyCallback, std::int32_t, std::int32_t, std::int32_t, double,
                                        double, double);

// What a reply delivered: the record's words, read by their offsets.
struct Delivered {
    int count = 0;
    // Points at the library's own record and is no copy. Tests read further offsets through it
    // after the callback has returned, so it must not be used once the DLL is unloaded.
    const std::uint8_t* record = nullptr;
    // Starts at -1 because 0 is a genuine count: a reply without fields can be told from no reply
    // at all.
    std::int32_t fieldCount = -1;
    std::int32_t command = 0;
    std::int32_t userValue = 0;
    std::uint32_t statusWord = 0;
};
Delivered g_delivered;

// Copies the bytes out instead of casting the pointer, so an offset need not suit the alignment of
// T. The caller must keep offset plus sizeof(T) within memory that can be read.
template <class T> T at(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Serves the callback and the posted message alike. It leaves count at 0, since only onReply
// counts deliveries.
Delivered readRecord(const void* address) {
    Delivered d;
    d.record = static_cast<const std::uint8_t*>(address);
    d.fieldCount = at<std::int32_t>(d.record, 0);
    d.command = at<std::int32_t>(d.record, 4);
    d.userValue = at<std::int32_t>(d.record, 8);
    d.statusWord = at<std::uint32_t>(d.record, 12);
    return d;
}

void __stdcall onReply(CmdReply* reply) {
    // The assignment below replaces the whole struct, so the running count is taken out first and
    // put back afterwards.
    const int count = g_delivered.count + 1;
    g_delivered = readRecord(reply);
    g_delivered.count = count;
}

class Dll : public ::testing::Test {
protected:
    // The thread and g_delivered outlive each test, although the DLL does not. Replies left in the
    // queue would hold lParam addresses into a library already unloaded, so they are drained
    // before the new load.
    void SetUp() override {
        g_delivered = {};
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives the thread its message queue
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        module = LoadLibraryA("kasalink.dll");
        ASSERT_NE(module, nullptr) << "LoadLibraryA(\"kasalink.dll\") failed, error " << GetLastError();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so module may still be
        // null here.
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }

    // F must match the export's real signature, as nothing checks it: under __stdcall the callee
    // pops its arguments, and a wrong list would unbalance the stack. EXPECT is used because
    // ASSERT needs a function returning void; a missing name is therefore reported, but null is
    // still returned. The step through void (*)() keeps GCC from warning about incompatible
    // function types.
    template <class F> F fn(const char* name) {
        FARPROC proc = GetProcAddress(module, name);
        EXPECT_NE(proc, nullptr) << name;
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
    }

    // The next reply posted to the thread's queue (window 0).
    static bool takeThreadMessage(MSG& msg) { return PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE); }

    HMODULE module = nullptr;
};

TEST_F(Dll, ExportsEveryFunctionUnderItsPlainNameAndNothingElse) {
    for (const char* name : kExports) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
    // The decorated forms a linker may export for __stdcall: @8 counts the argument bytes, two
    // 4-byte integers. A caller binding by plain name would not find the function under these.
    EXPECT_EQ(GetProcAddress(module, "InitFPport@8"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "_InitFPport@8"), nullptr);

    // The export directory itself: exactly these names.
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    // A module handle is the address the image is mapped at, so every relative address in its
    // headers becomes a pointer by adding base.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    // A set, because the export table is sorted by name while kExports is grouped by subject.
    std::set<std::string> exported;
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        exported.insert(reinterpret_cast<const char*>(base + names[i]));
    }
    EXPECT_EQ(exported, std::set<std::string>(std::begin(kExports), std::end(kExports)));
    // The sets above would hide a name listed twice; the raw count does not. It must be raised
    // together with kExports when an export is added.
    EXPECT_EQ(directory->NumberOfNames, 85u);
    // The name stored inside the DLL, which does not depend on the file name given to
    // LoadLibraryA.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + directory->Name), "kasalink.dll");
}

// These offsets are what a caller in another language declares for itself, so moving one breaks
// programs already built. The size shows the packing: StatusBytes starts at 108 and takes 6 bytes,
// giving 114, where 4-byte alignment would round up to 116.
TEST_F(Dll, CmdReplyHasThePackedLayout) {
    EXPECT_EQ(offsetof(CmdReply, FieldCount), 0u);
    EXPECT_EQ(offsetof(CmdReply, Command), 4u);
    EXPECT_EQ(offsetof(CmdReply, UserValue), 8u);
    EXPECT_EQ(offsetof(CmdReply, StatusWord), 12u);
    EXPECT_EQ(offsetof(CmdReply, Description), 16u);
    EXPECT_EQ(offsetof(CmdReply, SentData), 20u);
    EXPECT_EQ(offsetof(CmdReply, ReplyText), 24u);
    EXPECT_EQ(offsetof(CmdReply, Fields), 28u);
    EXPECT_EQ(offsetof(CmdReply, StatusBytes), 108u);
    EXPECT_EQ(sizeof(CmdReply), 114u);
}

// Before InitFPport the handle reads 0 and a command returns -1. The call with neither callback
// nor window would take the queue route, hence the look into the queue as well as at the count.
TEST_F(Dll, RefusesACommandBeforeInitFPport) {
    EXPECT_EQ(fn<GetRSIdFn>("GetRSId")(), 0);
    EXPECT_EQ(fn<SendAllFn>("SendCmdAll")(nullptr, onReply, 7, 45, ""), -1);
    EXPECT_EQ(fn<CutFn>("CutReceipt")(nullptr, onReply, 7), -1);
    EXPECT_EQ(fn<SendAllFn>("SendCmdAll")(nullptr, nullptr, 7, 45, ""), -1);
    EXPECT_EQ(g_delivered.count, 0);
    MSG msg;
    EXPECT_FALSE(takeThreadMessage(msg));
}

// A failed InitFPport differs from none at all: the handle is now -1 instead of 0, and commands
// are accepted with result 0. The failure shows only in the status word of the reply, which has
// been delivered by the time the command returns.
TEST_F(Dll, APortWithoutDeviceAnswersEveryCommandWithTheNoReplyBit) {
    EXPECT_EQ(fn<InitFn>("InitFPport")(0, 19200), -1);
    EXPECT_EQ(fn<GetRSIdFn>("GetRSId")(), -1);

    EXPECT_EQ(fn<CutFn>("CutReceipt")(nullptr, onReply, 7), 0);
    ASSERT_EQ(g_delivered.count, 1);
    EXPECT_EQ(g_delivered.statusWord, KASALINK_BIT_NO_REPLY);
    EXPECT_EQ(g_delivered.command, 45);
    EXPECT_EQ(g_delivered.userValue, 7);
    EXPECT_EQ(g_delivered.fieldCount, 0);
    EXPECT_EQ(at<std::uint64_t>(g_delivered.record, 108) & 0xFFFFFFFFFFFFull, 0u); // StatusBytes all 0

    // A sale: three doubles after five words, 44 bytes for the callee to pop.
    EXPECT_EQ(fn<SaleFn>("SaleArticle")(nullptr, onReply, 8, 1, 17, 2.0, 0.0, 0.0), 0);
    EXPECT_EQ(g_delivered.count, 2);
    EXPECT_EQ(g_delivered.command, 58);
    EXPECT_EQ(g_delivered.userValue, 8);
    EXPECT_EQ(g_delivered.statusWord, KASALINK_BIT_NO_REPLY);
    EXPECT_EQ(fn<CloseFn>("CloseFPport")(), 0);
}

TEST_F(Dll, AReplyWithoutCallbackIsPostedToTheThreadQueue) {
    ASSERT_EQ(fn<InitFn>("InitFPport")(0, 19200), -1);
    // Neither window nor callback is given, and the freshly loaded DLL has no callback stored,
    // which leaves only the thread's queue.
    ASSERT_EQ(fn<SendAllFn>("SendCmdAll")(nullptr, nullptr, 9, 45, ""), 0);
    EXPECT_EQ(g_delivered.count, 0);

    MSG msg;
    ASSERT_TRUE(takeThreadMessage(msg));
    EXPECT_EQ(msg.hwnd, nullptr);
    // Written as a number and not as KASALINK_REPLY_MESSAGE, so that a changed constant in the
    // header fails here; callers may have the value built in.
    EXPECT_EQ(msg.message, 4249u);
    EXPECT_EQ(msg.wParam, 45u);
    const Delivered posted = readRecord(reinterpret_cast<const void*>(msg.lParam));
    EXPECT_EQ(posted.command, 45);
    EXPECT_EQ(posted.userValue, 9);
    EXPECT_EQ(posted.statusWord, KASALINK_BIT_NO_REPLY);
    // Compares addresses, not text: the record's description must be the very pointer
    // CmdDescription returns.
    EXPECT_EQ(at<const char*>(posted.record, 16), fn<DescriptionFn>("CmdDescription")(45));
    EXPECT_FALSE(takeThreadMessage(msg)) << "one message per reply";
}

TEST_F(Dll, PostedRepliesCarryTheNumberOfSetMessageNum) {
    ASSERT_EQ(fn<InitFn>("InitFPport")(0, 19200), -1);
    const auto setMessageNum = fn<SetMessageNumFn>("SetMessageNum");
    const auto sendMsg = fn<SendMsgFn>("SendCmdMsg");
    // The numbers lie in different message ranges: 0x8007, 0x0400 and 0xC123. Each also serves as
    // the user value, so a record left from the previous round would be noticed. The default comes
    // last and shows that it can be set again.
    for (std::int32_t number : {WM_APP + 7, WM_USER, 0xC123, KASALINK_REPLY_MESSAGE}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(setMessageNum(number), number);
        ASSERT_EQ(sendMsg(nullptr, number, 74, "X"), 0);
        MSG msg;
        ASSERT_TRUE(takeThreadMessage(msg));
        EXPECT_EQ(msg.message, static_cast<UINT>(number));
        EXPECT_EQ(msg.wParam, 74u);
        EXPECT_EQ(readRecord(reinterpret_cast<const void*>(msg.lParam)).userValue, number);
    }
}

TEST_F(Dll, ACallbackValueUpTo0xFFFFCountsAsNone) {
    ASSERT_EQ(fn<InitFn>("InitFPport")(0, 19200), -1);
    const auto sendCbk = fn<SendCbkFn>("SendCmdCbk");
    // Both ends of the range and 1. Windows keeps the lowest 64 KB of the address space unmapped,
    // so no real function can have such an address, and calling one would crash.
    for (std::uintptr_t value : {std::uintptr_t{0}, std::uintptr_t{1}, std::uintptr_t{0xFFFF}}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(sendCbk(reinterpret_cast<ReplyCallback>(value), 3, 45, ""), 0);
        MSG msg;
        EXPECT_TRUE(takeThreadMessage(msg));
    }
    // A real callback is stored and then gets the replies of SendCmdMsg too.
    ASSERT_EQ(sendCbk(onReply, 4, 45, ""), 0);
    ASSERT_EQ(fn<SendMsgFn>("SendCmdMsg")(nullptr, 5, 45, ""), 0);
    // One delivery from SendCmdCbk itself and one from SendCmdMsg, which was given no callback of
    // its own.
    EXPECT_EQ(g_delivered.count, 2);
    EXPECT_EQ(g_delivered.userValue, 5);
    MSG msg;
    EXPECT_FALSE(takeThreadMessage(msg));
}

TEST_F(Dll, AReplyIsPostedToTheWindowGiven) {
    // A message-only window is never shown but still receives posted messages, which is all this
    // test needs.
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "CreateWindowExA failed, error " << GetLastError();
    ASSERT_EQ(fn<InitFn>("InitFPport")(0, 19200), -1);
    ASSERT_EQ(fn<SendMsgFn>("SendCmdMsg")(window, 11, 62, ""), 0);
    MSG msg;
    // Filters on this window and this one message number, so a reply posted to the thread's queue
    // instead would not be found.
    ASSERT_TRUE(PeekMessageA(&msg, window, KASALINK_REPLY_MESSAGE, KASALINK_REPLY_MESSAGE, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 62u);
    EXPECT_EQ(readRecord(reinterpret_cast<const void*>(msg.lParam)).userValue, 11);
    DestroyWindow(window);
}

} // namespace
