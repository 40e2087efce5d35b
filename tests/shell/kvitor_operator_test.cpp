// The Linux kvitor driven as a shop operator drives it: the real program on
// its own X display (Xvfb), against the virtual printer fpsim, with the
// mouse and the keyboard through xdotool. Xvfb has no notification area, so
// the tray menu is reached by a right-click in the main window, as on a
// desktop without one. Each operator input is judged by what reached the
// printer (fpsim's event log):
//   - the cash dialog: a number books exactly that amount; an empty field,
//     text that is not a number, 0, a fraction of a kopeck and more than the
//     printer takes send nothing, never an earlier amount, and keep the
//     dialog with the reason until Esc;
//   - the Z report's dialog: Space or Enter as it opens (on "Ні") and Esc
//     print nothing; Enter on "Так" (Shift+Tab to it) prints the report;
//   - the clock dialog: blanked slots of the time and malformed dates send
//     nothing and keep the dialog open; a good date and time send the clock
//     command with them.
// A "nothing sent" is proved by a fence: a job file dropped after "Так"
// (an F line: cancel an open receipt). The tick that takes it carries out
// every pending operation first and deletes the file only once its job is
// over, so once the file is gone a cash or clock command that "Так" let
// through would be on the event log.
// Skipped only where Xvfb or xdotool is not installed or Xvfb cannot start.
#include "child_process.h"
#include "fpsim_process.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using shelltest::ChildProcess;
using shelltest::Exists;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WaitFor;
using shelltest::WriteAll;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The caption carries the printer's state after a dash when it is not ready.
constexpr const char* kMainCaption = "^Driver for Datex FP-3530T";
constexpr const char* kDialogCaption = "^Застереження$";

// Rows of the tray menu, top to bottom (the dashed rows count for the keys).
constexpr int kMenuClock = 0;
constexpr int kMenuZReport = 4;
constexpr int kMenuCash = 5;
constexpr int kMenuXReport = 6;
constexpr int kMenuZeroReceipt = 7;
constexpr int kMenuAbout = 8;
constexpr const char* kAboutCaption = "^ОРЕЛАН$";

// Places in the dialog's client area (its controls' bounds).
constexpr int kYesX = 60, kYesY = 76;        // Button1 "Так" at 24,64 75x25
constexpr int kAmountX = 150, kAmountY = 34; // RxCalcEdit1 at 120,24 161x21
constexpr int kDateX = 150, kDateY = 34;     // StartDate at 120,24 89x21
constexpr int kTimeX = 270, kTimeY = 34;     // ComboEdit1 at 240,24 65x21

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Xvfb on a display number it picks itself (-displayfd). Empty when it
// did not start.
std::string StartXvfb(ChildProcess& xvfb, const std::string& log)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    xvfb.adopt(pid);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// Runs a shell command line; its standard output.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class KvitorOperator : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("Xvfb") || !OnPath("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (Debian: xvfb, xdotool)";
        display_ = StartXvfb(xvfb_, dir_ / "xvfb.log");
        if (display_.empty())
            GTEST_SKIP() << "Xvfb did not start: " << ReadAll(dir_ / "xvfb.log");
        ::setenv("DISPLAY", display_.c_str(), 1);

        ASSERT_TRUE(printer_.start()) << printer_.error();
        app_ = dir_ / "app";
        fs::create_directory(app_);
        const std::string runtime = dir_ / "run";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(KVITOR_EXECUTABLE, app_ + "/kvitor");
        fs::copy_file(KASALINK_LIBRARY, app_ + "/" + fs::path(KASALINK_LIBRARY).filename().string());
        WriteAll(app_ + "/kvitor.ini",
                 "[INIT]\r\nPORT=" + printer_.slavePath() + "\r\nDATAFILE=" + app_ + "/out.txt\r\nWIN=1\r\n");

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            const int out = ::open((app_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((app_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (::chdir(app_.c_str()) != 0)
                ::_exit(127);
            ::execl("./kvitor", "./kvitor", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        kvitor_.adopt(pid);
        // The start-up step reads the tax rates (97) once the printer answered.
        ASSERT_TRUE(WaitFor([&] { return countOf(97) > 0; }, 30s)) << ReadAll(app_ + "/stderr.txt");
        main_ = waitForWindow(kMainCaption);
        ASSERT_FALSE(main_.empty()) << "the main window stays on the screen without a notification area\n"
                                    << ReadAll(app_ + "/stderr.txt");
    }

    void TearDown() override
    {
        kvitor_.stop();
        printer_.stop();
        xvfb_.stop();
    }

    std::size_t countOf(int cmd) const
    {
        std::size_t n = 0;
        for (const auto& e : printer_.events())
            n += e.cmd == cmd;
        return n;
    }

    // The first visible window whose caption matches, or empty after 10 s.
    std::string waitForWindow(const std::string& caption)
    {
        std::string id;
        WaitFor(
            [&] {
                id = visibleWindow(caption);
                return !id.empty();
            },
            10s);
        return id;
    }
    std::string visibleWindow(const std::string& caption)
    {
        const std::string ids = Output("xdotool search --onlyvisible --name " + Quoted(caption) + " 2>/dev/null");
        return ids.substr(0, ids.find('\n'));
    }
    std::size_t programWindows()
    {
        const std::string ids = Output("xdotool search --onlyvisible --classname '^kvitor$' 2>/dev/null");
        return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
    }
    void xdotool(const std::string& args) { Output("xdotool " + args); }

    // The tray menu from a right-click in the main window, one row chosen with
    // the keys; returns the dialog's window.
    std::string chooseFromMenu(int row)
    {
        chooseRow(row);
        return waitForWindow(kDialogCaption);
    }
    // The tray menu from a right-click in the main window, one row chosen
    // with the keys; false when the menu did not pop up. `opensNothing`: the
    // row opens no window, and the menu is waited for to go.
    bool chooseRow(int row, bool opensNothing = false)
    {
        // The menu takes the keys once it is up: its window (one without a
        // caption) is one more of the program's windows on the screen.
        const std::size_t windows = programWindows();
        xdotool("mousemove --window " + main_ + " 10 105 click 3");
        const bool up = WaitFor([&] { return programWindows() > windows; }, 5s);
        EXPECT_TRUE(up) << "the tray menu pops up";
        if (!up)
            return false;
        std::string keys;
        for (int i = 0; i <= row; ++i)
            keys += " Down";
        xdotool("key" + keys + " Return");
        if (opensNothing) {
            EXPECT_TRUE(WaitFor([&] { return programWindows() <= windows; }, 5s)) << "the menu goes";
            std::this_thread::sleep_for(300ms);
        }
        return true;
    }

    // Clicks into a field of the dialog, empties it and types the text.
    void typeInto(const std::string& dialog, int x, int y, const std::string& text)
    {
        xdotool("mousemove --window " + dialog + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        xdotool("key ctrl+a BackSpace Home");
        if (!text.empty())
            xdotool("type --delay 5 -- " + Quoted(text));
    }
    // A click on the dialog's text (no control there): the window becomes
    // the active one, and the keys go to its focused control.
    void activate(const std::string& dialog)
    {
        xdotool("mousemove --window " + dialog + " 5 5 click 1");
        std::this_thread::sleep_for(200ms);
    }
    void clickYes(const std::string& dialog)
    {
        xdotool("mousemove --window " + dialog + " " + std::to_string(kYesX) + " " + std::to_string(kYesY) +
                " click 1");
    }

    // Events from index `from` on, after a fence job: a data file that asks
    // to cancel an open receipt. The tick that takes it has carried out every
    // pending operation before.
    std::vector<fpsim::Event> eventsThroughFence(std::size_t from)
    {
        const std::string job = app_ + "/out.txt";
        WriteAll(job + ".tmp", "F\r\n");
        fs::rename(job + ".tmp", job);
        EXPECT_TRUE(WaitFor([&] { return !Exists(job); }, 10s))
            << "the fence job ran; job file " << (Exists(job) ? "still there" : "gone") << ", error.log:\n"
            << ReadAll(app_ + "/error.log") << "stderr:\n" << ReadAll(app_ + "/stderr.txt");
        auto all = printer_.events();
        return std::vector<fpsim::Event>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                         all.end());
    }

    TempDir dir_;
    ChildProcess xvfb_, kvitor_;
    std::string display_, app_, main_;
    fpsim::FpsimProcess printer_{{"--baud", "0"}};
};

std::vector<std::string> DataOf(const std::vector<fpsim::Event>& events, int cmd)
{
    std::vector<std::string> data;
    for (const auto& e : events)
        if (e.cmd == cmd)
            data.push_back(e.data);
    return data;
}

TEST_F(KvitorOperator, CashDialogBooksWhatWasTypedAndNothingForTextThatIsNoNumber)
{
    struct Row {
        const char* typed;
        const char* booked; // the cash command's data, or null: nothing sent
    };
    // The bad texts come after good amounts: none of them may book an
    // earlier amount again.
    const Row rows[] = {
        {"150,50", "150.50"}, {"", nullptr},     {"abc", nullptr},         {"-20", "-20.00"},
        {"7xyz", nullptr},    {"0x10", nullptr}, {"1e3", nullptr},         {"1 234,5", "1234.50"},
        {"0", nullptr},       {"0,001", nullptr}, {"99999999999", nullptr}, {"12345678901", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("amount \"") + row.typed + "\"");
        const std::size_t before = printer_.events().size();
        const std::string dialog = chooseFromMenu(kMenuCash);
        ASSERT_FALSE(dialog.empty()) << "the cash dialog appears";
        typeInto(dialog, kAmountX, kAmountY, row.typed);
        clickYes(dialog);
        if (!row.booked) {
            // Refused with the reason: the dialog stays until the amount is
            // mended or Esc.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(visibleWindow(kDialogCaption), dialog) << "the dialog stays for the amount to be mended";
            xdotool("key Escape"); // to the dialog: the click made it the active window
        }
        EXPECT_TRUE(WaitFor([&] { return visibleWindow(kDialogCaption).empty(); }, 5s))
            << (row.booked ? "\"Так\" closes it" : "Esc closes it");
        const auto sent = DataOf(eventsThroughFence(before), 70);
        if (row.booked)
            EXPECT_EQ(sent, std::vector<std::string>{row.booked});
        else
            EXPECT_TRUE(sent.empty()) << "booked " << sent.front();
    }
    EXPECT_TRUE(kvitor_.alive());
}

TEST_F(KvitorOperator, ClockDialogSendsNothingForABlankedOrMalformedInputAndTheGoodOneWhole)
{
    struct Row {
        const char* date; // as typed into the date field (DD.MM.YYYY mask)
        const char* time; // as typed into the time field (H:MM:SS mask; ":" skips to the next part)
    };
    const Row refused[] = {
        {"21.12.2024", ""},         // every slot blanked
        {"21.12.2024", "  :04:05"}, // the hour blanked
        {"21.12.2024", "12::30"},   // the minutes blanked
        {"21.12.2024", "12:30"},    // the seconds blanked
        {"21.12.2024", "24:00:00"}, // no such hour
        {"21.12.2024", "12:60:00"}, // no such minute
        {"", " 9:05:07"},           // the date blanked
        {"31.02.2025", " 9:05:07"}, // no such day
        {"21.13.2024", " 9:05:07"}, // no such month
        {"2.12.24", " 9:05:07"},    // short parts
    };
    const std::string dialog = chooseFromMenu(kMenuClock);
    ASSERT_FALSE(dialog.empty()) << "the clock dialog appears";
    for (const Row& row : refused) {
        SCOPED_TRACE(std::string("date \"") + row.date + "\", time \"" + row.time + "\"");
        const std::size_t before = printer_.events().size();
        typeInto(dialog, kDateX, kDateY, row.date);
        typeInto(dialog, kTimeX, kTimeY, row.time);
        clickYes(dialog);
        const auto sent = DataOf(eventsThroughFence(before), 61);
        EXPECT_TRUE(sent.empty()) << "sent " << sent.front();
        EXPECT_EQ(visibleWindow(kDialogCaption), dialog) << "the dialog stays for the input to be mended";
    }
    // Mended: the date and the time with the first hour digit left blank.
    const std::size_t before = printer_.events().size();
    typeInto(dialog, kDateX, kDateY, "21.12.2024");
    typeInto(dialog, kTimeX, kTimeY, " 9:05:07");
    clickYes(dialog);
    EXPECT_TRUE(WaitFor([&] { return visibleWindow(kDialogCaption).empty(); }, 5s)) << "\"Так\" closes it";
    EXPECT_EQ(DataOf(eventsThroughFence(before), 61), std::vector<std::string>{"21-12-24 09:05:07"});
    EXPECT_FALSE(visibleWindow(kMainCaption).empty()) << "the main window stays reachable after the dialog";
    EXPECT_TRUE(kvitor_.alive());
}

TEST_F(KvitorOperator, ZReportDialogPrintsOnlyOnEnterAtTak)
{
    auto zReports = [](const std::vector<fpsim::Event>& events) {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.cmd == 69 && e.data.size() > 2 && e.data.substr(e.data.size() - 2) == ",0";
        return n;
    };
    // Keys as the dialog opens: the focus is on "Ні".
    for (const char* key : {"space", "Return", "Escape"}) {
        SCOPED_TRACE(key);
        const std::size_t before = printer_.events().size();
        const std::string dialog = chooseFromMenu(kMenuZReport);
        ASSERT_FALSE(dialog.empty()) << "the Z report's dialog appears";
        activate(dialog);
        xdotool(std::string("key ") + key);
        EXPECT_TRUE(WaitFor([&] { return visibleWindow(kDialogCaption).empty(); }, 5s)) << "the key closes it";
        EXPECT_EQ(zReports(eventsThroughFence(before)), 0u) << "no Z report by a key's press";
    }
    // Shift+Tab goes from "Ні" back to "Так"; Enter there prints it.
    const std::size_t before = printer_.events().size();
    const std::string dialog = chooseFromMenu(kMenuZReport);
    ASSERT_FALSE(dialog.empty());
    activate(dialog);
    xdotool("key shift+Tab Return");
    EXPECT_TRUE(WaitFor([&] { return visibleWindow(kDialogCaption).empty(); }, 5s)) << "Enter on Так closes it";
    EXPECT_EQ(zReports(eventsThroughFence(before)), 1u) << "Enter on the focused Так prints the Z report";
    EXPECT_TRUE(kvitor_.alive());
}

// The printer holds back its reply to the X report (SYN, as while it works,
// for as long as the rule lasts): the window still answers. The tray menu
// pops up again, "Нульовий чек" chosen meanwhile is not lost, the cash
// dialog and the file dialog open and go on Esc, and the about box opens;
// once the printer answers, the X report ends and the zero receipt follows
// it, one command at a time; the dialog left with Esc booked nothing.
TEST_F(KvitorOperator, TheWindowAnswersWhileThePrinterHoldsItsReply)
{
    ASSERT_TRUE(printer_.control("hold cmd 69"));
    ASSERT_TRUE(chooseRow(kMenuXReport, true));
    const auto held = [&] {
        for (const auto& e : printer_.events())
            if (e.cmd == 69 && e.fault == "hold")
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(held, 10s)) << "the X report reached the printer, which holds its reply";

    EXPECT_TRUE(chooseRow(kMenuZeroReceipt, true)) << "the menu pops up while the printer holds its reply";
    const std::string dialog = chooseFromMenu(kMenuCash);
    ASSERT_FALSE(dialog.empty()) << "the cash dialog opens while the printer holds its reply";
    activate(dialog);
    xdotool("key Escape");
    EXPECT_TRUE(WaitFor([&] { return visibleWindow(kDialogCaption).empty(); }, 5s)) << "Esc closes it";
    const std::size_t windows = programWindows();
    xdotool("mousemove --window " + main_ + " 40 20 click 1"); // "Файл даних"
    EXPECT_TRUE(WaitFor([&] { return programWindows() > windows; }, 5s))
        << "the file dialog opens while the printer holds its reply";
    // Esc to the file dialog once it takes the keys (it may show before).
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string ids = Output("xdotool search --onlyvisible --classname '^kvitor$' 2>/dev/null");
            std::size_t start = 0;
            while (start < ids.size()) {
                const std::size_t end = std::min(ids.find('\n', start), ids.size());
                const std::string id = ids.substr(start, end - start);
                if (!id.empty() && id != main_)
                    xdotool("windowfocus " + id + " key Escape");
                start = end + 1;
            }
            std::this_thread::sleep_for(200ms);
            return programWindows() <= windows;
        },
        10s))
        << "Esc closes the file dialog";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(chooseRow(kMenuAbout)) << "the menu pops up again";
    EXPECT_FALSE(waitForWindow(kAboutCaption).empty()) << "the about box opens while the printer holds its reply";
    EXPECT_EQ(countOf(38), 0u) << "the zero receipt waits for the X report";

    ASSERT_TRUE(printer_.control("release"));
    ASSERT_TRUE(WaitFor([&] { return countOf(39) > 0; }, 20s)) << "the zero receipt was carried out after the X report";
    const auto events = printer_.events();
    std::size_t lastX = 0, firstOpen = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].cmd == 69)
            lastX = i;
        if (events[i].cmd == 38 && firstOpen == events.size())
            firstOpen = i;
    }
    EXPECT_LT(lastX, firstOpen) << "the X report ended before the zero receipt began";
    EXPECT_EQ(countOf(69), 1u) << "the X report went out once";
    EXPECT_EQ(countOf(38), 1u) << "the zero receipt went out once";
    EXPECT_TRUE(DataOf(eventsThroughFence(0), 70).empty()) << "the cash dialog left with Esc booked nothing";
    EXPECT_TRUE(kvitor_.alive());
}

} // namespace
