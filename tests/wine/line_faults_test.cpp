// The line's faults through kasalink.dll under wine, against the virtual
// printer fpsim: a stale reply after the DLL was loaded anew (its SEQ starts
// again where the printer's memory still holds the last request), and a
// babbling line (fpsim's "babble" rule), whose wait is measured with the
// Windows clock of the port layer.
#include "kasalink.h"
#include "test_port.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using InitFn = int32_t(__stdcall*)(int32_t, int32_t);
using CloseFn = int32_t(__stdcall*)();
using CommandFn = int32_t(__stdcall*)(KasaWindow, ReplyCallback, int32_t, int32_t);

struct Seen {
    int count = 0;
    int32_t command = 0;
    uint32_t statusWord = 0;
    std::string text;
};
Seen g_seen;

void __stdcall onReply(CmdReply* r) {
    ++g_seen.count;
    g_seen.command = r->Command;
    g_seen.statusWord = r->StatusWord;
    g_seen.text = r->ReplyText ? r->ReplyText : "";
}

// kasalink.dll loaded by name, as a program that loads it at run time does
// (this test is not linked against it, so FreeLibrary unloads it).
struct Library {
    HMODULE module = LoadLibraryA("kasalink.dll");
    ~Library() {
        if (module) FreeLibrary(module);
    }
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

std::string events() {
    std::ifstream in(wine_test::runFile("events.jsonl"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LineFaultsOnFpsim, StaleReplyAfterTheDllWasLoadedAgain) {
    const int port = wine_test::printerPort();
    if (port == 0) GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer fpsim ...";
    {
        Library first;
        ASSERT_NE(first.module, nullptr);
        ASSERT_NE(first.get<InitFn>("InitFPport")(port, 19200), -1);
        ASSERT_EQ(first.get<CommandFn>("GetStatus")(nullptr, onReply, 0, 0), 0); // SEQ 0x21, command 74
        first.get<CloseFn>("CloseFPport")();
    }
    // Loaded again: the first SEQ again, now for the diagnostic request 90.
    Library second;
    ASSERT_NE(second.module, nullptr);
    ASSERT_NE(second.get<InitFn>("InitFPport")(port, 19200), -1);
    g_seen = Seen{};
    ASSERT_EQ(second.get<CommandFn>("GetDiagnosticInfo")(nullptr, onReply, 0, 1), 0);
    second.get<CloseFn>("CloseFPport")();
    EXPECT_EQ(g_seen.count, 1);
    EXPECT_EQ(g_seen.command, 90);
    EXPECT_EQ(g_seen.statusWord & (KASALINK_BIT_NO_REPLY | KASALINK_BIT_NAK | KASALINK_BIT_CHECK_MISMATCH), 0u);
    EXPECT_FALSE(g_seen.text.empty()) << "the stored status reply was taken for the diagnostic answer";
    const std::string log = events();
    EXPECT_NE(log.find("\"seq\": 33, \"cmd\": 90, \"data\": \"1\", \"data_hex\": \"31\", \"outcome\": \"repeated\""),
              std::string::npos)
        << "the printer answered the first SEQ with its stored reply:\n" << log;
    EXPECT_NE(log.find("\"seq\": 34, \"cmd\": 90"), std::string::npos) << "sent once more with the next SEQ:\n" << log;
}

TEST(LineFaultsOnFpsim, BabblingLineEndsTheWaitAsSilenceDoes) {
    const int port = wine_test::printerPort();
    if (port == 0) GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer fpsim ...";
    Library link;
    ASSERT_NE(link.module, nullptr);
    ASSERT_NE(link.get<InitFn>("InitFPport")(port, 19200), -1);
    g_seen = Seen{};
    const DWORD start = GetTickCount();
    ASSERT_EQ(link.get<CommandFn>("GetStatus")(nullptr, onReply, 0, 0), 0); // fpsim babbles for 30 s from here on
    const DWORD waited = GetTickCount() - start;
    link.get<CloseFn>("CloseFPport")();
    EXPECT_EQ(g_seen.statusWord, KASALINK_BIT_NO_REPLY);
    EXPECT_LT(waited, 15000u) << "the wait lasted as long as the babble";
    std::printf("the babbling line ended the wait after %lu ms\n", static_cast<unsigned long>(waited));
}

} // namespace
