/*
 * Turns printer states, port checks, operation results and job results into the Ukrainian texts
 * and the tray picture the operator sees. Status bytes are first reduced to one PrinterState, and
 * that state then selects the words, the tip and the badge, so the three agree. For finished
 * operations and jobs an empty string means there is nothing to report. Apart from the tray
 * pictures, drawn once and kept, nothing is stored between calls.
 */
#include "forms/operator_feedback.h"

#include "forms/forms.h"

#include <cmath>
#include <vector>

namespace kvitor {

// The first hit wins, so the order of the tests is the rule. Without a link the status bytes are
// not consulted, being only the last ones heard. Cover and paper outrank a waiting job, which in
// turn hides an open receipt. With a link, a byte 2 of 0x09 has bits 0 and 3 set and gives
// PaperOut, not ReceiptOpen.
PrinterState PrinterStateOf(bool link, const StatusBytes& status, bool jobWaiting)
{
    const auto bit = [&status](std::size_t byte, int n) { return ((status[byte] >> n) & 1) != 0; };
    if (!link)
        return jobWaiting ? PrinterState::JobWaiting : PrinterState::NoLink;
    if (bit(1, 5))
        return PrinterState::CoverOpen;
    if (bit(2, 0))
        return PrinterState::PaperOut;
    if (jobWaiting)
        return PrinterState::JobWaiting;
    if (bit(2, 3) || bit(2, 5))
        return PrinterState::ReceiptOpen;
    return PrinterState::Ready;
}

const char* PrinterStateWords(PrinterState state)
{
    switch (state) {
    case PrinterState::NoLink:
        return "немає зв'язку з ЕККА";
    case PrinterState::CoverOpen:
        return "відкрита кришка принтера";
    case PrinterState::PaperOut:
        return "закінчився папір";
    case PrinterState::JobWaiting:
        return "завдання чекає на ЕККА";
    case PrinterState::ReceiptOpen:
        return "залишився відкритий чек";
    case PrinterState::Halted:
        return "зупинено до перезапуску";
    case PrinterState::Ready:
        return "готовий до роботи";
    }
    // Reached only by a value outside the enum; a new state needs its own case above, or its words
    // are empty.
    return "";
}

std::string TrayTip(PrinterState state)
{
    return std::string("Datecs FP3530T\n") + PrinterStateWords(state);
}

namespace {

std::uint32_t BadgeColour(PrinterState state)
{
    switch (state) {
    case PrinterState::NoLink:
        return 0xD02020; // red
    case PrinterState::CoverOpen:
    case PrinterState::PaperOut:
        return 0xF08000; // orange
    case PrinterState::JobWaiting:
        return 0x1E90FF; // blue
    case PrinterState::ReceiptOpen:
        return 0xF0D000; // yellow
    case PrinterState::Halted:
        return 0x808080; // grey
    case PrinterState::Ready:
        return 0x20A040; // green
    }
    return 0;
}

ui::Bitmap DrawTrayPicture(PrinterState state)
{
    // A disc over the lower right quarter, large enough to read at 16 pixels;
    // no link also gets a white cross, paper and cover a white bar.
    ui::Bitmap b = Emblem();
    const std::uint32_t colour = BadgeColour(state);
    // Pixels lie row by row, three bytes each, red first, with no padding between rows: orange,
    // 0xF08000, is written as F0, 80, 00.
    auto put = [&](int x, int y, std::uint32_t rgb) {
        const std::size_t i = static_cast<std::size_t>((y * b.width + x) * 3);
        b.rgb[i] = static_cast<std::uint8_t>(rgb >> 16);
        b.rgb[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
        b.rgb[i + 2] = static_cast<std::uint8_t>(rgb);
    };
    // The disc spans 41 to 99 on both axes. The loops keep to the bitmap's own size, so put gets
    // no point outside it.
    constexpr double cx = 70.0, cy = 70.0, r = 29.0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > r)
                continue;
            // The outer five pixels form a white ring; with r = 29 the colour fills distances up
            // to 24.
            put(x, y, d > r - 5 ? 0xFFFFFF : colour);
            const double u = x - cx, v = y - cy;
            // u and v are offsets from the centre, so u - v and u + v are small near the two
            // diagonals. The limit r - 9 = 20 ends the arms of the cross short of the ring.
            if (state == PrinterState::NoLink && d < r - 9 && (std::fabs(u - v) < 5 || std::fabs(u + v) < 5))
                put(x, y, 0xFFFFFF);
            // The bar reads as an exclamation mark: rows v = -16 to 4 are the stroke, 5 to 10 stay
            // coloured, 11 to 16 are the dot.
            if ((state == PrinterState::PaperOut || state == PrinterState::CoverOpen) && std::fabs(u) < 5 &&
                v > -17 && v < 17 && (v < 5 || v > 10))
                put(x, y, 0xFFFFFF);
        }
    return b;
}

} // namespace

const ui::Bitmap& TrayPicture(PrinterState state)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The index is the enum's value, so Ready must stay the last state: one placed after it
    // would get no picture, and at() would throw.
    static const std::vector<ui::Bitmap> pictures = [] {
        std::vector<ui::Bitmap> v;
        for (int s = 0; s <= static_cast<int>(PrinterState::Ready); ++s)
            v.push_back(DrawTrayPicture(static_cast<PrinterState>(s)));
        return v;
    }();
    return pictures.at(static_cast<std::size_t>(state));
}

int PortNumberOf(const std::string& portText, bool devicePath)
{
    if (devicePath)
        return 2;
    if (portText.size() < 4 || portText.size() > 6)
        return 0;
    // Clearing bit 0x20 turns a small ASCII letter into its capital, so "com3" and "COM3" both
    // match.
    for (std::size_t i = 0; i < 3; ++i)
        if ((portText[i] & ~0x20) != "COM"[i])
            return 0;
    // At most three digits remain, so n cannot overflow. "COM12" gives 1, then 12; "COM256"
    // reaches 256 and is turned into 0 by the range test.
    int n = 0;
    for (std::size_t i = 3; i < portText.size(); ++i) {
        if (portText[i] < '0' || portText[i] > '9')
            return 0;
        n = n * 10 + (portText[i] - '0');
    }
    return n >= 1 && n <= 255 ? n : 0;
}

std::string ElideMiddle(const std::string& text, std::size_t max)
{
    // Counted in characters, cut only between them (UTF-8 continuation
    // bytes are 10xxxxxx).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // A limit below 3 has no room for a character on each side of "…", so the text then comes back
    // uncut.
    if (starts.size() <= max || max < 3)
        return text;
    // One place goes to "…" and an odd remainder to the tail: max = 28 leaves 27, tail 14 and head
    // 13. Their sum is less than the number of characters, so both lookups in starts are in range.
    const std::size_t tail = (max - 1) / 2 + (max - 1) % 2, head = max - 1 - tail;
    return text.substr(0, starts[head]) + "…" + text.substr(starts[starts.size() - tail]);
}

std::string NoLinkCause(const std::string& portText, int portNumber, bool portOpened, const ui::PortCheck& check,
                        bool whole)
{
    // A long device path keeps its start and its end (the adapter's own
    // name is at the end of a /dev/serial/by-id/ link); the line's tip
    // shows it whole.
    const std::string port = " " + (whole ? portText : ElideMiddle(portText, 28));
    if (portNumber == 0)
        return "Порт «" + portText + "» невідомий: виберіть порт зі списку, збережіть і перезапустіть програму.";
    // Once the port has opened, the findings in check no longer matter; the silence is put down to
    // power, cable or a wrong port.
    if (portOpened)
        return "ЕККА на порту" + port + " не відповідає: перевірте живлення, кабель і порт.";
    switch (check.problem) {
    case ui::PortProblem::Missing:
        return "Порту" + port + " немає в системі: підключіть кабель або виберіть інший порт.";
    case ui::PortProblem::Busy:
        if (check.locked)
            return "Порт" + port + " тримає інша програма (блокування flock): закрийте її.";
        return "Порт" + port + " зайнятий іншою програмою: закрийте її.";
    case ui::PortProblem::NoPermission:
        // The narrowest advice comes first: a group member needs only a new login, otherwise a
        // ready command is shown, and failing that the administrator is named as the one to ask.
        if (check.relogin)
            return "Немає дозволу на порт" + port + ": ви вже в групі " + check.group +
                   ", вийдіть і увійдіть у систему знову.";
        if (!check.fix.empty())
            return "Немає дозволу на порт" + port + ": виконайте «" + check.fix + "» і увійдіть у систему знову.";
        return "Немає дозволу на порт" + port + ": попросіть адміністратора дати доступ до нього" +
               (check.user.empty() ? std::string() : " користувачу " + check.user) + ".";
    // The check found no problem although the port did not open, so the closing sentence gives no
    // cause.
    case ui::PortProblem::None:
        break;
    }
    return "Порт" + port + " не відкривається.";
}

const char* OperationName(ServiceOperation operation)
{
    switch (operation) {
    case ServiceOperation::XReport:
        return "Х - звіт";
    case ServiceOperation::ZeroReceipt:
        return "Нульовий чек";
    case ServiceOperation::CancelReceipt:
        return "Обнулити чек";
    case ServiceOperation::Cash:
        return "Внесення / Вилучення";
    case ServiceOperation::ArticlesReport:
        return "Звіти по актикулах";
    case ServiceOperation::DateTime:
        return "Корегування часу";
    case ServiceOperation::ZReport:
        return "Z - звіт";
    case ServiceOperation::PeriodReport:
        return "Z - звіт за період";
    }
    return "";
}

std::string OperationDoneText(ServiceOperation operation)
{
    switch (operation) {
    case ServiceOperation::XReport:
    case ServiceOperation::ZeroReceipt:
    case ServiceOperation::ArticlesReport:
    case ServiceOperation::ZReport:
    case ServiceOperation::PeriodReport:
        return "надруковано.";
    case ServiceOperation::CancelReceipt:
        return "виконано, відкритого чека немає.";
    case ServiceOperation::Cash:
        return "проведено.";
    case ServiceOperation::DateTime:
        return "дату і час ЕККА встановлено.";
    }
    return "";
}

std::string OutcomeText(const OperationOutcome& o)
{
    if (o.noLink)
        return "Не виконано: немає зв'язку з ЕККА.";
    auto bit = [&](int byte, int b) { return (o.statusBytes[static_cast<std::size_t>(byte)] >> b) & 1; };
    // Nothing sent: a job waits with its receipt possibly open on the printer.
    if (o.answered == 0 && o.notSent == 0 && bit(2, 3))
        return "Не виконано: чек завдання ще не завершено (ЕККА не відповідав); повторіть, коли його буде завершено.";
    std::vector<std::string> why;
    if (bit(1, 5))
        why.push_back("відкрита кришка");
    if (bit(2, 0))
        why.push_back("закінчився папір");
    // With both bits set only the overflow is named.
    if (bit(1, 0))
        why.push_back("переповнення суми");
    else if (bit(1, 1))
        why.push_back("операція не дозволена зараз");
    if (bit(0, 0))
        why.push_back("ЕККА не прийняв дані");
    if (bit(0, 1))
        why.push_back("невідома команда");
    if (bit(0, 4))
        why.push_back("несправний друкуючий механізм");
    if (bit(4, 0) || bit(4, 4) || bit(5, 0))
        why.push_back("помилка фіскальної пам'яті");
    if (o.notSent > 0)
        why.push_back("дані поза допустимими межами, не надіслано");
    // No reason collected counts as success, so a refusal that is to be reported must add its
    // entry above.
    if (why.empty())
        return "";
    std::string text = "ЕККА відмовив: ";
    // Reasons are joined by "; " in the order tested: cover and paper together give "ЕККА
    // відмовив: відкрита кришка; закінчився папір."
    for (std::size_t i = 0; i < why.size(); ++i)
        text += (i ? "; " : "") + why[i];
    return text + ".";
}

namespace {

// Why a line failed, in a few words for the status line.
std::string CauseText(const LineFailure& f)
{
    // These are fragments without capital or full stop, because JobOutcomeText sets them inside
    // its own sentences.
    switch (f.kind) {
    case FailureKind::NoAnswer:
    case FailureKind::NoPort:
        return "немає зв'язку з ЕККА";
    case FailureKind::PrinterRefused:
    case FailureKind::NotSent:
        return "ЕККА відмовив";
    case FailureKind::JobRefused:
        return "помилка у файлі даних";
    case FailureKind::OperatorDeclined:
        return "Z-звіт скасовано оператором";
    case FailureKind::Unfinished:
        return "програму було зупинено під час завдання";
    case FailureKind::ArticleDiffers:
        return "артикул " + std::to_string(f.article) + " означає інший товар";
    case FailureKind::FileChanged:
        return "файл завдання дописано під час виконання";
    }
    return "";
}

} // namespace

std::string JobOutcomeText(const JobOutcome& outcome)
{
    // Null when no failed line was recorded; the NotCarriedOut branch has a sentence for that
    // case.
    const LineFailure* f = outcome.firstFailure ? &*outcome.firstFailure : nullptr;
    switch (VerdictOf(outcome)) {
    case Verdict::CarriedOut:
    case Verdict::Waiting:
        return "";
    case Verdict::Partly:
        return "Чек " + outcome.receiptNumber + " надруковано, не пробивайте його вдруге; рядок " +
               std::to_string(f->line) + " не виконано: " + CauseText(*f) + " (див. error.log).";
    case Verdict::Uncertain:
        return "Завдання, можливо, виконано частково: " + CauseText(*f) +
               "; перегляньте стрічку ЕККА, перш ніж повторювати (див. error.log).";
    case Verdict::NotCarriedOut:
        // Tested before the failure itself, so a job left from an earlier run gets this sentence
        // whatever its cause.
        if (outcome.ending == JobOutcome::Ending::Leftover)
            return "Завдання, що чекало до запуску програми, не виконано (див. error.log).";
        if (!f)
            return "Завдання не виконано: чек не надруковано (див. error.log).";
        if (f->kind == FailureKind::JobRefused)
            return "Завдання програми продажу не прийняте: помилка у файлі даних (див. error.log).";
        return "Завдання не виконано: " + CauseText(*f) + " (див. error.log).";
    }
    return "";
}

} // namespace kvitor
