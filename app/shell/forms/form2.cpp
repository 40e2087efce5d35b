// The confirmation and input dialog, TForm2: its four modes and its answers.
#include "forms/forms.h"

#include "engine.h"

#include <cmath>
#include <cstdio>

namespace kvitor {

TForm2::TForm2(ui::Backend& backend, ui::Platform& platform)
    : ui::Window(backend, "Form2"), Label1(*this, "Label1"), Label3(*this, "Label3"), Label2(*this, "Label2"),
      Label4(*this, "Label4"), Button1(*this, "Button1"), Button2(*this, "Button2"), cbPeriod(*this, "cbPeriod"),
      StartDate(*this, "StartDate"), EndDate(*this, "EndDate"), RxClock1(*this, "RxClock1"),
      ComboEdit1(*this, "ComboEdit1"), RxCalcEdit1(*this, "RxCalcEdit1"), R1(*this, "R1"), R2(*this, "R2"),
      R3(*this, "R3"), Timer1(*this, "Timer1"), platform_(platform)
{
    Form2 = this;
    setText("Застереження");
    setBounds({190, 95, 343, 138});
    setBorderIcons(ui::kNoBorderIcons);

    Label1.setBounds({24, 0, 0, 0});
    Label3.setBounds({104, 24, 0, 0});
    Label3.setText("з");
    Label3.setVisible(false);
    Label2.setBounds({216, 24, 0, 0});
    Label2.setText("по");
    Label2.setVisible(false);
    Label4.setBounds({24, 92, 0, 0});
    Button1.setBounds({24, 64, 75, 25});
    Button1.setText("Так");
    Button1.onClick = [this] { Button1Click(); };
    Button2.setBounds({232, 64, 75, 25});
    Button2.setText("Ні");
    Button2.onClick = [this] { Button2Click(); };
    // Esc is "Ні"; Enter acts on the button that has the focus.
    setCancelButton(&Button2);
    cbPeriod.setBounds({24, 24, 73, 17});
    cbPeriod.setText("За період");
    cbPeriod.onClick = [this] { cbPeriodClick(); };
    StartDate.setBounds({120, 24, 89, 21});
    StartDate.setEnabled(false);
    StartDate.setVisible(false);
    EndDate.setBounds({240, 24, 89, 21});
    EndDate.setEnabled(false);
    EndDate.setVisible(false);
    RxClock1.setBounds({24, 0, 73, 57});
    RxClock1.setVisible(false);
    ComboEdit1.setBounds({240, 24, 65, 21});
    ComboEdit1.setEditMask("!90:00:00;1;_");
    ComboEdit1.setMaxLength(8);
    ComboEdit1.setText("  :  :  ");
    ComboEdit1.setVisible(false);
    // Wide enough for the largest amount the printer takes, and more, whole.
    RxCalcEdit1.setBounds({120, 24, 161, 21});
    RxCalcEdit1.setVisible(false);
    R1.setBounds({96, 0, 137, 17});
    R1.setText("Звіт проданих товарів");
    R1.setChecked(true);
    R2.setBounds({96, 16, 185, 17});
    R2.setText("Звіт запрограмованих товарів");
    R3.setBounds({96, 32, 177, 17});
    R3.setText("Звіт товарних груп");
    // The dialog has no close box; a window manager that closes it anyway
    // gets the answer "Ні", so no operation stays pending unanswered.
    onClose = [this] { Button2Click(); };
    Timer1.setInterval(1000);
    Timer1.onTimer = [this] { Timer1Timer(); };
    realise();
}

bool TForm2::clockUntouched() const
{
    return ComboEdit1.text() == shownTime_ && StartDate.text() == shownDate_;
}

void TForm2::ShowClockNow()
{
    const ui::LocalTime now = platform_.now();
    ComboEdit1.setText(TimeText(now));
    StartDate.setDate(now.year, now.month, now.day);
    shownTime_ = ComboEdit1.text();
    shownDate_ = StartDate.text();
}

void TForm2::Timer1Timer()
{
    // The clock's fields keep up with the computer's clock until the
    // operator types into one of them; then they keep what she typed.
    if (!visible() || !ComboEdit1.visible() || !clockUntouched()) {
        Timer1.setEnabled(false);
        return;
    }
    ShowClockNow();
}

std::string TForm2::TimeText(const ui::LocalTime& t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

void TForm2::ShowModeAtOnce(DialogMode mode)
{
    ++openedEarly_[static_cast<std::size_t>(mode)];
    ShowMode(mode);
}

bool TForm2::AskedByEngine(DialogMode mode)
{
    int& early = openedEarly_[static_cast<std::size_t>(mode)];
    if (early == 0)
        return false;
    --early;
    return true;
}

bool TForm2::openedBeforeTheEngine() const
{
    for (int early : openedEarly_)
        if (early > 0)
            return true;
    return false;
}

void TForm2::Closed()
{
    shownModes_ = {};
}

void TForm2::ShowMode(DialogMode mode)
{
    shownModes_[static_cast<std::size_t>(mode)] = true;
    ui::Control* all[] = {&RxClock1, &ComboEdit1, &StartDate, &EndDate, &Label2,
                          &Label3,   &RxCalcEdit1, &cbPeriod, &R1,       &R2,     &R3};
    auto only = [&](std::initializer_list<ui::Control*> shown) {
        for (ui::Control* c : all) {
            bool on = false;
            for (ui::Control* s : shown)
                on = on || s == c;
            c->setVisible(on);
        }
    };
    switch (mode) {
    case DialogMode::ZReport:
        Label1.setText("Ви дійсно хочете зробити Z-звіт?");
        if (cbPeriod.checked()) {
            // "За період" still checked from before: its dates stay shown,
            // with what the operator chose.
            only({&cbPeriod, &StartDate, &EndDate, &Label2, &Label3});
            StartDate.setEnabled(true);
            EndDate.setEnabled(true);
        } else {
            only({&cbPeriod});
            StartDate.setEnabled(false);
            EndDate.setEnabled(false);
        }
        break;
    case DialogMode::Clock: {
        ShowClockNow();
        Timer1.setEnabled(true);
        Label1.setText(std::string(32, ' ') + "Виставте дату і час для ЕККА");
        only({&RxClock1, &ComboEdit1, &StartDate});
        StartDate.setEnabled(true);
        break;
    }
    case DialogMode::Cash:
        Label1.setText("(знак +) внесення, (знак -) вилучення готівки ");
        only({&RxCalcEdit1});
        StartDate.setEnabled(false);
        EndDate.setEnabled(false);
        break;
    case DialogMode::Articles:
        Label1.setText("");
        only({&R1, &R2, &R3});
        StartDate.setEnabled(false);
        EndDate.setEnabled(false);
        break;
    }
    Label4.setText("");
    show();
    // The Z report is not a key's press away: the focus starts on "Ні"
    // (Space or Enter there cancels). The other modes start in their input.
    switch (mode) {
    case DialogMode::ZReport:
        Button2.setFocus();
        break;
    case DialogMode::Clock:
        ComboEdit1.setFocus();
        break;
    case DialogMode::Cash:
        RxCalcEdit1.setFocus();
        break;
    case DialogMode::Articles:
        Button1.setFocus();
        break;
    }
}

void TForm2::cbPeriodClick()
{
    if (cbPeriod.checked()) {
        StartDate.show();
        EndDate.show();
        Label2.show();
        Label3.show();
        StartDate.setEnabled(true);
        EndDate.setEnabled(true);
        const ui::LocalTime today = platform_.now();
        StartDate.setDate(today.year, today.month, today.day);
        EndDate.setDate(today.year, today.month, today.day);
    } else {
        for (ui::Control* c : {static_cast<ui::Control*>(&RxClock1), static_cast<ui::Control*>(&ComboEdit1),
                               static_cast<ui::Control*>(&StartDate), static_cast<ui::Control*>(&EndDate),
                               static_cast<ui::Control*>(&Label2), static_cast<ui::Control*>(&Label3),
                               static_cast<ui::Control*>(&RxCalcEdit1)})
            c->hide();
        StartDate.setEnabled(false);
        EndDate.setEnabled(false);
    }
}

std::string TForm2::AmountProblem(const std::string& text)
{
    const std::optional<double> amount = ui::CalcEdit::parse(text);
    bool blank = true;
    for (char c : text)
        blank = blank && c == ' ';
    if (blank)
        return "Введіть суму (+ внесення, - вилучення).";
    if (!amount)
        return "Сума «" + text + "» не є числом: виправте її.";
    // In whole kopecks, as the printer takes them: judged on the digits as
    // typed (a binary fraction would blur the last ones).
    if (std::llabs(std::llround(*amount * 100.0)) > 99999999999LL)
        return "Сума понад 999 999 999,99: ЕККА її не прийме.";
    const std::size_t point = text.find_last_of(",.");
    if (point != std::string::npos && text.find_first_not_of("0 ", point + 3) != std::string::npos &&
        point + 3 < text.size())
        return "Сума точніша за копійку: два знаки після коми.";
    if (*amount == 0.0)
        return "Сума 0: введіть суму або натисніть «Ні».";
    return "";
}

double TForm2::AmountFromText(const std::string& text)
{
    // "," or "." before the decimals; the blanks that the amount field puts
    // between thousands are left out. Any other text that is not a number
    // counts as 0, so nothing is sent.
    return ui::CalcEdit::parse(text).value_or(0.0);
}

std::optional<std::string> TForm2::TimeFromText(const std::string& text)
{
    // The clock field's mask: the first hour digit may be left out (a
    // blank), every other digit is required.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!(digit(0) || text[0] == ' ') || !digit(1) || !digit(3) || !digit(4) || !digit(6) || !digit(7))
        return std::nullopt;
    const int hour = (text[0] == ' ' ? 0 : text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    const int second = (text[6] - '0') * 10 + (text[7] - '0');
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::string time = text;
    if (time[0] == ' ')
        time[0] = '0';
    return time;
}

namespace {

// Characters first..first+count-1 (1-based) of text, as far as it reaches.
std::string Chars(const std::string& text, std::size_t first, std::size_t count)
{
    if (first > text.size())
        return "";
    return text.substr(first - 1, count);
}

} // namespace

void TForm2::Button1Click()
{
    // What the printer would refuse, or take wrongly, is not sent: the
    // dialog stays with the reason until the input is mended or "Ні".
    // What waits for the answer: what the engine knows, and what the menu
    // opened the dialog for before the engine heard of it.
    EngineSnapshot asked = Engine::instance().snapshot();
    asked.zReportPending = asked.zReportPending || shownModes_[static_cast<std::size_t>(DialogMode::ZReport)];
    asked.clockPending = asked.clockPending || shownModes_[static_cast<std::size_t>(DialogMode::Clock)];
    asked.cashPending = asked.cashPending || shownModes_[static_cast<std::size_t>(DialogMode::Cash)];
    asked.articlesPending = asked.articlesPending || shownModes_[static_cast<std::size_t>(DialogMode::Articles)];
    const bool periodWanted = asked.zReportPending && cbPeriod.checked() && !asked.cashPending &&
                              !asked.articlesPending && !asked.clockPending;
    if (asked.clockPending && !TimeFromText(ComboEdit1.text())) {
        Label4.setText("Час введено не повністю або невірно: виправте його.");
        return;
    }
    if (asked.clockPending && !StartDate.date()) {
        Label4.setText("Такої дати немає: виправте її (ДД.ММ.РРРР).");
        return;
    }
    if (periodWanted && (!StartDate.date() || !EndDate.date())) {
        Label4.setText("Дата періоду невірна: виправте її (ДД.ММ.РРРР).");
        return;
    }
    if (asked.cashPending) {
        const std::string problem = AmountProblem(RxCalcEdit1.text());
        if (!problem.empty()) {
            Label4.setText(problem);
            return;
        }
    }
    // Untouched, the clock's fields are the computer's time at this moment.
    if (asked.clockPending && clockUntouched())
        ShowClockNow();
    Timer1.setEnabled(false);
    Label4.setText("");
    hide();
    Closed();
    Label1.setText("");

    DialogAnswer answer;
    answer.yes = true;
    if (asked.cashPending)
        answer.cashAmount = AmountFromText(RxCalcEdit1.text());
    if (asked.articlesPending) {
        if (R1.checked())
            answer.reportKind = 'S';
        else if (R2.checked())
            answer.reportKind = 'P';
        else if (R3.checked())
            answer.reportKind = 'G';
    }
    if (asked.clockPending) {
        const std::string& date = StartDate.text();
        answer.clockDate = Chars(date, 1, 2) + "-" + Chars(date, 4, 2) + "-" + Chars(date, 9, 2);
        answer.clockTime = TimeFromText(ComboEdit1.text()).value_or("");
    }
    if (periodWanted) {
        const std::string& first = StartDate.text();
        const std::string& last = EndDate.text();
        answer.period = true;
        answer.firstDate = Chars(first, 1, 2) + Chars(first, 4, 2) + Chars(first, 9, 2);
        answer.lastDate = Chars(last, 1, 2) + Chars(last, 4, 2) + Chars(last, 9, 2);
        cbPeriod.setChecked(false);
    }
    GiveEngine([answer] { Engine::instance().answerDialog(answer); });
}

void TForm2::Button2Click()
{
    Timer1.setEnabled(false);
    hide();
    Closed();
    Label1.setText("");
    Label4.setText("");
    cbPeriod.show();
    cbPeriod.setChecked(false);
    GiveEngine([] { Engine::instance().answerDialog(DialogAnswer{}); });
}

} // namespace kvitor
