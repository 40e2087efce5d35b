// The Win32 backend's controls against the real window classes (under wine
// on a display of its own): what the user does in a control reaches the
// shared control, and what the program sets shows in the window.
#include "backend_win32.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shellapi.h>
#include <windows.h>

#include <cstring>
#include <string>

using kvitor::win32::BackendWin32;
using kvitor::win32::Narrow;
using kvitor::win32::Widen;
namespace ui = kvitor::ui;

namespace {

// Reads at most 255 characters and cuts the rest, so only shorter texts can be compared in full.
std::string TextOf(HWND h)
{
    wchar_t buf[256] = {};
    GetWindowTextW(h, buf, 256);
    return Narrow(std::wstring(buf));
}

// Sends the characters straight to the window procedure, so each one is handled before the next
// goes out and no message loop has to run. No WM_KEYDOWN comes with them: keys that make no
// character, such as Delete, have to be sent separately.
void Type(HWND h, const std::wstring& keys)
{
    SetFocus(h);
    for (wchar_t c : keys)
        SendMessageW(h, WM_CHAR, c, 1);
}

// Equal start and end make an empty selection, which is a caret before the character at pos,
// counted from 0.
void Caret(HWND h, int pos)
{
    SendMessageW(h, EM_SETSEL, pos, pos);
}

// Runs the message loop until done() or a few seconds have passed.
template <typename Done>
bool Pump(Done done, DWORD ms = 5000)
{
    const DWORD until = GetTickCount() + ms;
    MSG msg;
    while (!done()) {
        // The signed difference keeps the deadline right when the tick count wraps past 32 bits.
        // With until at 16 and the clock still at 4294967280 the difference is -32, so the wait
        // goes on, where a plain comparison would give up at once.
        if (static_cast<LONG>(GetTickCount() - until) > 0)
            return false;
        // The null window takes messages for all windows of this thread, and the queue is emptied
        // before done() is asked again.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    return true;
}

class BackendTest : public ::testing::Test {
protected:
    // The order of the members matters: the application and the form take the backend, and the
    // controls take the form, so each must be built after what it refers to. Destruction runs the
    // other way round.
    BackendWin32 backend{GetModuleHandleW(nullptr)};
    ui::Application app{backend};
    ui::Window form{backend, "Form"};
    ui::Label label{form, "Label1"};
    ui::MaskedEdit time{form, "ComboEdit1"};
    ui::CalcEdit amount{form, "RxCalcEdit1"};
    ui::DateEdit date{form, "StartDate"};
    ui::ComboBox port{form, "Port"};
    ui::CheckBox box{form, "CheckBox1"};
    ui::RadioButton r1{form, "R1"};
    ui::RadioButton r2{form, "R2"};
    ui::Button button{form, "Button1"};
    ui::Timer timer{form, "Timer1"};
    ui::TrayIcon tray{form, "mdTray1"};
    ui::PopupMenu menu{form, "PopupMenu1"};

    void SetUp() override
    {
        app.setTitle("Driver for TILLMATE");
        form.setText("Застереження");
        form.setBounds({190, 95, 343, 138});
        label.setBounds({24, 0, 0, 0});
        time.setBounds({240, 24, 65, 21});
        // The mask has eight places with colons at indexes 2 and 5. That is why the maximum length
        // is 8 and the empty text is blanks around two colons.
        time.setEditMask("!90:00:00;1;_");
        time.setMaxLength(8);
        time.setText("  :  :  ");
        amount.setBounds({120, 24, 97, 21});
        date.setBounds({120, 48, 89, 21});
        port.setBounds({32, 40, 65, 0});
        box.setBounds({8, 64, 97, 17});
        box.setText("Код Windows");
        r1.setBounds({96, 0, 137, 17});
        r2.setBounds({96, 16, 185, 17});
        r1.setChecked(true);
        button.setBounds({24, 64, 75, 25});
        button.setText("Так");
        tray.setText("Datecs FP3530T");
        tray.setMenu(&menu);
        // All texts and bounds are set before this call, and the tests ask for window handles only
        // after it, so they also check that values set early arrive in the windows.
        form.realise();
        form.show();
    }
};

TEST_F(BackendTest, FormShowsItsCaptionAndOuterSize)
{
    HWND h = BackendWin32::handleOf(form);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TextOf(h), "Застереження");
    RECT r;
    // The window rectangle includes the frame and caption, so the bounds given to the form are its
    // outer size.
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, 343);
    EXPECT_EQ(r.bottom - r.top, 138);
    EXPECT_TRUE(IsWindowVisible(h));
    form.hide();
    EXPECT_FALSE(IsWindowVisible(h));
}

// The label's bounds have zero width and height, so its size has to come from the text. One letter
// is compared with 32 characters, and the factor of 5 leaves room for different fonts.
TEST_F(BackendTest, LabelGrowsWithItsText)
{
    HWND h = BackendWin32::handleOf(label);
    label.setText("з");
    RECT small;
    GetWindowRect(h, &small);
    label.setText("Ви дійсно хочете зробити Z-звіт?");
    RECT big;
    GetWindowRect(h, &big);
    EXPECT_EQ(TextOf(h), "Ви дійсно хочете зробити Z-звіт?");
    EXPECT_GT(big.right - big.left, 5 * (small.right - small.left));
    EXPECT_GT(big.bottom - big.top, 8);
}

TEST_F(BackendTest, MaskedTimeFieldKeepsItsLiteralsWhateverIsTyped)
{
    HWND h = BackendWin32::handleOf(time);
    // Text indexes 2 and 5 are colons, and the caret steps over them. Backspace at caret 3 passes
    // the colon and blanks index 1, giving "1 :34:56"; a 7 typed at caret 2 lands on index 3,
    // giving "12:74:56".
    struct Case {
        const char* name;
        int caret;
        std::wstring keys;
        const char* text;
    } cases[] = {
        {"six digits fill the slots over the colons", 0, L"090507", "09:05:07"},
        {"a blank for the optional first hour digit", 0, L" 90507", " 9:05:07"},
        {"letters and punctuation change nothing", 0, L"a-:/.x", "  :  :  "},
        {"typing past the end changes nothing more", 0, L"1234567890", "12:34:56"},
        {"backspace blanks the slot before the caret, over a colon", 3, L"\b", "1 :34:56"},
        {"a digit typed at a colon goes to the next slot", 2, L"7", "12:74:56"},
    };
    for (const Case& c : cases) {
        // The starting text is chosen by how the case's name begins, so renaming a case can change
        // what it tests.
        if (std::string(c.name).rfind("backspace", 0) == 0 || std::string(c.name).rfind("a digit typed", 0) == 0)
            time.setText("12:34:56");
        else
            time.setText("  :  :  ");
        Caret(h, c.caret);
        Type(h, c.keys);
        EXPECT_EQ(time.text(), c.text) << c.name;
    }
    // Delete blanks the slot at the caret.
    time.setText("12:34:56");
    Caret(h, 4);
    // Index 4 is the second minute digit, so "12:34:56" becomes "12:3 :56" and nothing moves left
    // to close the gap.
    SendMessageW(h, WM_KEYDOWN, VK_DELETE, 1);
    EXPECT_EQ(time.text(), "12:3 :56");
    // The program's text shows; empty slots are blanks once the focus is gone.
    SetFocus(BackendWin32::handleOf(button));
    time.setText(" 9:05:07");
    EXPECT_EQ(TextOf(h), " 9:05:07");
}

TEST_F(BackendTest, AmountFieldTakesADecimalCommaAndShowsTheFormatWhenLeft)
{
    HWND h = BackendWin32::handleOf(amount);
    int changes = 0;
    amount.onChange = [&] { ++changes; };
    SetFocus(h);
    // Selects everything, so the first key replaces the old amount. Of "15x0.5" the x is dropped
    // and the point becomes a comma, leaving "150,5"; the second decimal appears only when the
    // focus leaves.
    SendMessageW(h, EM_SETSEL, 0, -1);
    Type(h, L"15x0.5");
    EXPECT_EQ(TextOf(h), "150,5");
    EXPECT_EQ(amount.text(), "150,5");
    EXPECT_DOUBLE_EQ(amount.value(), 150.5);
    EXPECT_GT(changes, 0);
    SetFocus(BackendWin32::handleOf(button));
    EXPECT_EQ(amount.text(), "150,50");
    EXPECT_EQ(TextOf(h), "150,50");
    amount.setValue(-20);
    EXPECT_EQ(TextOf(h), "-20,00");
}

TEST_F(BackendTest, AmountFieldsCalculatorPutsItsResultIntoTheField)
{
    HWND edit = BackendWin32::handleOf(amount);
    // The calculator's button is a child of the edit window itself, not of the form.
    HWND opener = FindWindowExW(edit, nullptr, L"Button", nullptr);
    ASSERT_NE(opener, nullptr) << "no calculator button in the amount field";
    struct Case {
        const char* name;
        std::wstring keys; // the calculator's buttons, "O" for OK
        double value;
        const char* text;
    } cases[] = {
        {"sum", L"12+3=O", 15.0, "15,00"},
        {"OK ends a pending operation", L"C2,5*4O", 10.0, "10,00"},
        {"starts from the field's value", L"-0,5O", 149.5, "149,50"},
        {"last digit taken back", L"C123\x2190O", 12.0, "12,00"},
        {"a cash out", L"C0-20=O", -20.0, "-20,00"},
    };
    // The cases share one field, and each opens the calculator on the amount the case before left
    // there. Only the third sets 150 again, since it begins with an operator: 150 - 0,5 = 149,5.
    amount.setValue(150.0);
    for (const Case& c : cases) {
        if (std::string(c.name) == "starts from the field's value")
            amount.setValue(150.0);
        SendMessageW(opener, BM_CLICK, 0, 0);
        HWND popup = FindWindowW(L"KvitorCalculator", nullptr);
        ASSERT_NE(popup, nullptr) << c.name;
        ASSERT_TRUE(IsWindowVisible(popup)) << c.name;
        for (wchar_t k : c.keys) {
            // Keys are found by their caption, so each character of a case is the caption itself,
            // except O, which stands for the two letters of OK.
            const std::wstring caption = k == L'O' ? std::wstring(L"OK") : std::wstring(1, k);
            HWND key = FindWindowExW(popup, nullptr, L"Button", caption.c_str());
            ASSERT_NE(key, nullptr) << c.name << ": no key " << Narrow(caption);
            SendMessageW(key, BM_CLICK, 0, 0);
        }
        EXPECT_FALSE(IsWindowVisible(popup)) << c.name;
        EXPECT_DOUBLE_EQ(amount.value(), c.value) << c.name;
        EXPECT_EQ(amount.text(), c.text) << c.name;
        EXPECT_EQ(TextOf(edit), c.text) << c.name;
    }
}

TEST_F(BackendTest, DateFieldShowsDayMonthYearAndReportsTheChosenDate)
{
    HWND h = BackendWin32::handleOf(date);
    date.setDate(2024, 12, 21);
    SYSTEMTIME st{};
    ASSERT_EQ(SendMessageW(h, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)), GDT_VALID);
    EXPECT_EQ(st.wDay, 21);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wYear, 2024);
    // The operator picks 1 February 2025 in the calendar.
    st = SYSTEMTIME{};
    st.wYear = 2025;
    st.wMonth = 2;
    st.wDay = 1;
    SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    NMDATETIMECHANGE change{};
    change.nmhdr.hwndFrom = h;
    change.nmhdr.idFrom = 0;
    change.nmhdr.code = DTN_DATETIMECHANGE;
    change.dwFlags = GDT_VALID;
    change.st = st;
    // The control reports to its parent, so the test hands the parent the notification that a pick
    // in the calendar would cause.
    SendMessageW(GetParent(h), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
    EXPECT_EQ(date.text(), "01.02.2025");
}

TEST_F(BackendTest, ComboBoxListAndTextReachTheControl)
{
    HWND h = BackendWin32::handleOf(port);
    int changes = 0;
    port.onChange = [&] { ++changes; };
    port.setText("COM7");
    port.addItem("COM1");
    port.addItem("COM2");
    EXPECT_EQ(SendMessageW(h, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(TextOf(h), "COM7") << "filling the list keeps the text";
    // Counted from here, so the check does not depend on whether setText or addItem called the
    // handler.
    const int before = changes;
    SendMessageW(h, CB_SETCURSEL, 1, 0);
    // CB_SETCURSEL does not notify the parent, so the test sends the notification itself. The
    // control is named by the handle in the last argument, as the id is 0.
    SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
    EXPECT_EQ(port.text(), "COM2");
    EXPECT_EQ(changes, before + 1);
}

TEST_F(BackendTest, ClicksGoThroughTheControlsAndTheirStateShows)
{
    HWND boxWnd = BackendWin32::handleOf(box);
    int boxClicks = 0;
    box.onClick = [&] { ++boxClicks; };
    SendMessageW(boxWnd, BM_CLICK, 0, 0);
    EXPECT_TRUE(box.checked());
    EXPECT_EQ(SendMessageW(boxWnd, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(boxClicks, 1);
    box.setChecked(false);
    EXPECT_EQ(SendMessageW(boxWnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    // SetUp checked r1, so this click also shows that choosing one radio button clears the other,
    // in the shared control and in the window.
    SendMessageW(BackendWin32::handleOf(r2), BM_CLICK, 0, 0);
    EXPECT_TRUE(r2.checked());
    EXPECT_FALSE(r1.checked());
    EXPECT_EQ(SendMessageW(BackendWin32::handleOf(r1), BM_GETCHECK, 0, 0), BST_UNCHECKED);

    int pressed = 0;
    button.onClick = [&] { ++pressed; };
    SendMessageW(BackendWin32::handleOf(button), BM_CLICK, 0, 0);
    EXPECT_EQ(pressed, 1);
    button.setEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(BackendWin32::handleOf(button)));
}

TEST_F(BackendTest, TimerFiresWhileOnAndNotOnceOff)
{
    int fired = 0;
    timer.onTimer = [&] {
        if (++fired == 3)
            timer.setEnabled(false);
    };
    timer.setInterval(30);
    timer.setEnabled(true);
    ASSERT_TRUE(Pump([&] { return fired >= 3; }));
    // The check is never true, so this simply runs messages for 200 ms, over six intervals of 30
    // ms, in which a timer still running would raise the count.
    Pump([] { return false; }, 200);
    EXPECT_EQ(fired, 3);
}

// Runs the backend's own message loop (the one that waits on the wake
// files) for at most ms, or until a handler ends it.
void CALLBACK EndLoop(HWND, UINT, UINT_PTR, DWORD)
{
    PostQuitMessage(0);
}

void RunLoopFor(BackendWin32& backend, ui::Application& app, UINT ms)
{
    // Without a window the system picks the timer's id, and the returned value is the one to kill.
    // EndLoop is called when the loop dispatches the timer's message.
    const UINT_PTR watchdog = SetTimer(nullptr, 0, ms, EndLoop);
    backend.runMessageLoop(app);
    // The timer repeats until killed, and left alone it could end a later loop too early.
    KillTimer(nullptr, watchdog);
}

void WriteFileBytes(const std::wstring& path, const char* bytes)
{
    // Nobody else can open the file until the handle is closed, and an existing file is emptied
    // first.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, bytes, static_cast<DWORD>(strlen(bytes)), &written, nullptr);
    CloseHandle(f);
}

TEST_F(BackendTest, TimerIsWokenByItsWakeFileAndByNoOtherFile)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps runs at the same time apart, and the closing backslash lets file names
    // be appended directly.
    const std::wstring folder = std::wstring(temp) + L"kvitor-wake-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring job = folder + L"OUT.TXT";
    int fired = 0;
    timer.onTimer = [&] {
        ++fired;
        app.terminate();
    };
    // An hour between ticks: every fire here is a wake.
    timer.setInterval(3600 * 1000);
    timer.setWakeFile(Narrow(folder) + "out.txt");

    // Switched off: the data file does nothing.
    WriteFileBytes(job, "X\r\n");
    RunLoopFor(backend, app, 500);
    EXPECT_EQ(fired, 0);

    // On: other files in the folder do nothing either.
    timer.setEnabled(true);
    WriteFileBytes(folder + L"out.tmp", "X\r\n");
    WriteFileBytes(folder + L"error.log", "S0,0=0\r\n");
    // OUT.TXT from the step before is still in the folder, so this also checks that switching the
    // timer on does not fire for a file already there.
    RunLoopFor(backend, app, 500);
    EXPECT_EQ(fired, 0);

    // The job renamed into place (the name compared as Windows does, without case).
    DeleteFileW(job.c_str());
    ASSERT_TRUE(MoveFileExW((folder + L"out.tmp").c_str(), job.c_str(), MOVEFILE_REPLACE_EXISTING));
    // Ten seconds is only the limit: the handler calls terminate(), which ends the loop at the
    // first wake.
    RunLoopFor(backend, app, 10000);
    EXPECT_EQ(fired, 1);

    // The wake file is cleared before the folder goes. The rename used up out.tmp, so two files
    // are left to delete before the folder is empty and can be removed.
    timer.setWakeFile("");
    DeleteFileW(job.c_str());
    DeleteFileW((folder + L"error.log").c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(BackendTest, TrayIconIsShownWhileActive)
{
    // A change with no flags set alters nothing and succeeds only if the icon exists, so it serves
    // as a query. The window and id must match those the icon was added with.
    auto shown = [&] {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = backend.applicationWindow();
        data.uID = 1;
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    };
    EXPECT_FALSE(shown());
    tray.setActive(true);
    EXPECT_TRUE(Pump(shown));
    tray.setActive(false);
    // Asked without pumping messages: the icon must be gone by the time setActive(false) returns.
    EXPECT_FALSE(shown());
}

} // namespace
