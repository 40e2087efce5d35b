// The polling tick, the receipt and the service operations. Every printer
// command goes out through Send(), which holds the repeat policy: a reply
// with a link bit (wrong check, NAK, no reply) is asked for again with
// SendLast(0), the same SEQ, so the printer answers again without carrying
// the command out twice. After kRepeats failed repeats the operation stops
// sending, and "error.log" says so.
#include "engine.h"

#include "code_pages.h"
#include "data_file.h"
#include "engine_seams.h"
#include "paths.h"
#include "reply_log.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace kvitor {
namespace {

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;
constexpr int kRepeats = 2;
// A NAK or a damaged reply comes at once; a short pause lets a noisy line settle.
constexpr auto kRepeatPause = std::chrono::milliseconds(150);
constexpr int kNameCut = 24;
constexpr int kTextMax = 48;
constexpr int kDisplayMax = 40;
const char* const kSeparatorLine = "----------------------------------"; // 34 dashes
constexpr std::int32_t kOperator = 1;
constexpr std::uint32_t kThirdField = 1;
constexpr std::int32_t kPlainSale = -1; // a low byte other than 0: no minus sign

// --- Stopping: one operation (a tick, or a tray handler) stops sending once
// the printer stays silent or garbled through the repeats.
bool g_stopped = false;
int g_operationDepth = 0;

class Operation {
public:
    Operation() {
        if (g_operationDepth++ == 0) g_stopped = false;
    }
    ~Operation() { --g_operationDepth; }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
};

void Stop(const std::string& lines) {
    g_stopped = true;
    WriteErrorLog(lines);
}

ReplyCallback Cb() { return Program.ActiveCallback; }

template <typename Call>
void Send(Call&& call) {
    if (g_stopped) return;
    const std::uint32_t before = Program.ReplyCount;
    call();
    // A command the library refused for its arguments delivers nothing;
    // it is passed over as the printer link defines.
    if (Program.ReplyCount == before) return;
    for (int repeat = 0; repeat < kRepeats && (Program.LastStatusWord & kLinkBits); ++repeat) {
        if (!(Program.LastStatusWord & KASALINK_BIT_NO_REPLY)) std::this_thread::sleep_for(kRepeatPause);
        const std::uint32_t count = Program.ReplyCount;
        SendLast(0);
        if (Program.ReplyCount == count) break;
    }
    if (Program.LastStatusWord & kLinkBits) {
        std::string lines;
        for (int bit = 24; bit <= 26; ++bit)
            if (Program.LastStatusWord & (1u << bit)) lines += "L" + std::to_string(bit) + "=1\r\n";
        Stop(lines + "STOP=" + std::to_string(Program.LastCommand) + "\r\n");
    }
}

// One opening of the link around a group of commands.
class LinkGroup {
public:
    LinkGroup() {
        if (g_stopped) return;
        open_ = InitFPport(Program.PortNumber, Program.PortSpeed) != -1;
        if (!open_) Stop("NOPORT=" + std::to_string(Program.PortNumber) + "\r\n");
    }
    ~LinkGroup() {
        if (open_) CloseFPport();
    }
    LinkGroup(const LinkGroup&) = delete;
    LinkGroup& operator=(const LinkGroup&) = delete;

private:
    bool open_ = false;
};

void GetStatus0() {
    Send([] { GetStatus(nullptr, Cb(), 0, 0); });
}

EngineHost* Host() { return Program.Host; }

// --- Texts from the data file

std::string UpperLatin(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Control bytes inside a text would reach the printer as commands of their
// own; only the TAB and LF that the engine inserts are kept.
std::string BlankControls(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Up to 48 characters, as two printer lines of 24 joined by `join`.
std::string CutTwoLines(const std::string& text, char join) {
    if (static_cast<int>(text.size()) <= kNameCut) return text;
    return text.substr(0, kNameCut) + join + text.substr(kNameCut, kTextMax - kNameCut);
}

// The numbers of a line: every field that the line's kind uses has been
// checked before the job runs, so a failed read here cannot happen.
double Num(const std::string& line, int n) { return ReadNumber(GetField(line, n)).value_or(0.0); }
std::int32_t Whole(const std::string& line, int n) { return ReadWholeNumber(GetField(line, n)).value_or(0); }

char KindOf(const std::string& line) {
    char c = line.front();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The checks of a job before anything of it is carried out: a fiscal receipt
// cannot be taken back, so a job that would print a wrong one is refused.
std::optional<std::string> RefuseJob(const std::vector<DataFileLine>& lines) {
    int positions = 0;
    for (const DataFileLine& l : lines) {
        const int semis = CountSemicolons(l.text);
        std::vector<int> numbers;
        int whole = 0;
        bool positioned = false;
        switch (KindOf(l.text)) {
        case 'G':
        case 'V':
            if (semis >= 5) positioned = true, numbers = {4, 5, 6, 7}, whole = 8;
            break;
        case 'S':
            if (semis <= 5) positioned = true, numbers = {4, 5};
            break;
        case 'I':
            if (semis == 4) positioned = true, numbers = {4};
            break;
        case 'O':
            if (semis == 2) positioned = true, numbers = {2};
            break;
        default:
            break;
        }
        if (positioned && ++positions > kJobPositions) return "TOOMANYLINES=" + std::to_string(l.number) + "\r\n";
        for (int n : numbers)
            if (!ReadNumber(GetField(l.text, n)))
                return "BADNUMBER=" + std::to_string(l.number) + "," + std::to_string(n) + "\r\n";
        if (whole && !ReadWholeNumber(GetField(l.text, whole)))
            return "BADNUMBER=" + std::to_string(l.number) + "," + std::to_string(whole) + "\r\n";
    }
    return std::nullopt;
}

// Per-tick job flags: cleared at the start of every tick.
struct Job {
    bool saleMarker = false;
    bool subtotalWanted = false;
    bool subtotalPrint = false;
    bool subtotalShow = false;
    int subtotalPosition = 0;
    bool paymentsGiven = false;
    char payLetters[4] = {0, 0, 0, 0};
    bool copyWanted = false;
    char copyCount = '2';
    bool drawerWanted = false;
    bool lastReceiptWanted = false;
    int countSI = 0;
    std::vector<int> articlePositions; // this job's G and V lines, in file order
    bool cashLine = false;
    double cashAmount = 0.0;
};

void ReadArticleLine(Job& job, const std::string& line) {
    ProgramState& s = Program;
    const bool windows = Host()->windowsCodePage();
    const int p = ++s.PosCount;
    job.articlePositions.push_back(p);

    std::string name = GetField(line, 3);
    if (!windows) name = Cp1125ToCp1251(name);
    name = BlankControls(name);
    if (!name.empty()) {
        if (GetField(line, 1) == "G") job.saleMarker = true;
        s.ItemNames[p] = CutTwoLines(UpperLatin(name), '\t');
    } else {
        // Never program this position under a name an earlier job left.
        s.ItemNames[p].clear();
    }

    std::string letter = GetField(line, 2);
    if (windows) letter = Cp1251ToCp1125(letter);
    s.ItemTaxGroups[p] = letter.empty() ? static_cast<std::uint8_t>('P') : static_cast<std::uint8_t>(letter[0]);
    std::int32_t rate = 0;
    const std::uint8_t group = s.ItemTaxGroups[p];
    if (group >= 0x80 && group <= 0x83) {
        rate = s.TaxRates[group - 0x80u];
        s.ItemTaxGroups[p] = static_cast<std::uint8_t>(group + 0x40); // the same letter in code page 1251
    }

    s.ItemQuantities[p] = Num(line, 4);
    s.ItemPrices[p] = Num(line, 5);
    if (!GetField(line, 5).empty() && Host()->pricesWithoutVat()) {
        const double price = s.ItemPrices[p];
        const double gross = price + rate * price / 100.0;
        // The tiny addend makes an exact half cent go up; nearbyint rounds a tie to even.
        s.ItemPrices[p] = std::nearbyint(gross * 100.0 + 1e-9) / 100.0;
    }
    s.ItemDiscountKinds[p] = Num(line, 6);
    s.ItemDiscounts[p] = Num(line, 7);
    s.ItemArticles[p] = Whole(line, 8);
    s.SaleLinesSeen = true;
}

int PayKindIndex(const std::string& kind) {
    if (kind == "D") return PayD;
    if (kind == "C") return PayC;
    if (kind == "N") return PayN;
    return PayP;
}

void ShowOnDisplay(const std::string& line) {
    std::string text = GetField(line, 2);
    if (!Host()->windowsCodePage()) text = Cp1251ToDisplay(text);
    text = UpperLatin(BlankControls(text.substr(0, kDisplayMax)));
    LinkGroup link;
    Send([] { ClearDisplay(nullptr, Cb(), 0); });
    Send([&] { DisplayFreeText(nullptr, Cb(), 0, text.c_str()); });
}

void ReadLine(Job& job, const std::string& line) {
    ProgramState& s = Program;
    const int semis = CountSemicolons(line);
    switch (KindOf(line)) {
    case 'G':
    case 'V':
        if (semis >= 5) ReadArticleLine(job, line);
        break;
    case 'S':
        if (semis <= 5) {
            job.subtotalWanted = true;
            job.subtotalPrint = GetField(line, 2) == "1";
            job.subtotalShow = GetField(line, 3) == "1";
            const int p = ++s.PosCount;
            s.ItemDiscountKinds[p] = Num(line, 5);
            s.ItemPrices[p] = Num(line, 4);
            job.subtotalPosition = p;
            ++job.countSI;
        }
        break;
    case 'I':
        if (semis == 4) {
            job.paymentsGiven = true;
            ++s.PosCount;
            std::string text = GetField(line, 2);
            if (!Host()->windowsCodePage()) text = Cp1125ToCp1251(text);
            const std::string kind = GetField(line, 3);
            const int k = PayKindIndex(kind);
            s.PayTexts[static_cast<std::size_t>(k)] = CutTwoLines(UpperLatin(BlankControls(text)), '\n');
            s.PayAmounts[static_cast<std::size_t>(k)] = Num(line, 4);
            job.payLetters[k] = kPayKindLetters[k];
            ++job.countSI;
        }
        break;
    case 'O':
        if (semis == 2) {
            ++s.PosCount;
            // Kept apart from the job tables until the receipt is done.
            job.cashLine = true;
            job.cashAmount = Num(line, 2);
            s.CashPending = true;
        }
        break;
    case 'C':
        if (semis == 2) {
            job.copyWanted = true;
            job.copyCount = GetField(line, 2) == "1" ? '1' : '2';
        }
        break;
    case 'D':
        ShowOnDisplay(line);
        break;
    case 'E':
        job.drawerWanted = true;
        break;
    case 'Q':
        job.lastReceiptWanted = true;
        break;
    case 'X':
        N3Click();
        break;
    case 'Z':
        Z1Click();
        break;
    case 'N':
        N4Click();
        break;
    case 'F':
        N10Click();
        break;
    default:
        break;
    }
}

// A fiscal receipt left open: cancel it, pay what the printer still asks, close.
void ClearOpenFiscalReceipt(bool statusAfterReset) {
    Send([] { ResetReceipt(nullptr, Cb(), 0); });
    if (statusAfterReset) GetStatus0();
    Send([] { GetFiscalClosureStatus(nullptr, Cb(), 0, 1); });
    if (Program.SumDue > 0) {
        Send([] { Total(nullptr, Cb(), 0, "", 'P', Program.SumDue); });
        GetStatus0();
        Send([] { CloseFiscalReceipt(nullptr, Cb(), 0); });
    }
    GetStatus0();
    Program.SumDue = 0.0;
}

bool ReceiptOpen(int bit) { return Program.StatusBits[2][static_cast<std::size_t>(bit)] == 1; }

void PrintReceipt(const Job& job) {
    ProgramState& s = Program;
    const std::string& pwd = s.OperatorPassword;
    {
        LinkGroup link;
        GetStatus0();
        if (ReceiptOpen(5)) {
            Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); });
            GetStatus0();
        }
        if (ReceiptOpen(3)) ClearOpenFiscalReceipt(false);

        s.PosCount = static_cast<std::int32_t>(job.articlePositions.size());
        for (int p : job.articlePositions) {
            Send([&] { GetArticleInfo(nullptr, Cb(), 0, s.ItemArticles[p]); });
            if (s.LastReplyText == "F") {
                const std::uint8_t group = s.ItemTaxGroups[p];
                // An article without a name of this job is sold as the printer knows it.
                if (group >= 0xC0 && group <= 0xC3 && !s.ItemNames[p].empty()) {
                    Send([&] {
                        ProgrammingArticle(nullptr, Cb(), 0, group, s.ItemArticles[p], group - 0xC0 + 1,
                                           s.ItemPrices[p], pwd.c_str(), s.ItemNames[p].c_str());
                    });
                }
            } else {
                s.LastReplyText = "F";
            }
            if (s.LastReplyText == "F")
                Send([&] { ChangeArticlePrice(nullptr, Cb(), 0, s.ItemArticles[p], s.ItemPrices[p], pwd.c_str()); });
            GetStatus0();
        }

        if (job.saleMarker)
            Send([&] { OpenFiscalReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); });
        else
            Send([&] { OpenRepaymentReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); });
        GetStatus0();

        for (int p : job.articlePositions) {
            const bool percent = s.ItemDiscountKinds[p] == 0;
            const double pct = percent ? s.ItemDiscounts[p] : 0.0;
            const double amount = percent ? 0.0 : s.ItemDiscounts[p];
            Send([&] {
                SaleArticleAndDisplay(nullptr, Cb(), 0, kPlainSale, s.ItemArticles[p], s.ItemQuantities[p], pct,
                                      amount);
            });
            GetStatus0();
        }

        if (job.subtotalWanted) {
            const int sp = job.subtotalPosition;
            if (s.ItemPrices[sp] != 0) {
                Send([] { PrintFiscalText(nullptr, Cb(), 0, kSeparatorLine); });
                GetStatus0();
            }
            const bool percent = s.ItemDiscountKinds[sp] == 0;
            const double pct = percent ? s.ItemPrices[sp] : 0.0;
            const double amount = percent ? 0.0 : s.ItemPrices[sp];
            Send([&] { SubTotal(nullptr, Cb(), 0, job.subtotalPrint, job.subtotalShow, pct, amount); });
            GetStatus0();
        } else {
            Send([] { SubTotal(nullptr, Cb(), 0, 0, 0, 0.0, 0.0); });
            GetStatus0();
        }

        if (job.paymentsGiven) {
            for (int k = PayD; k <= PayP; ++k) {
                if (!job.payLetters[k] || !(s.SumDue > 0)) continue;
                const std::size_t kk = static_cast<std::size_t>(k);
                const double amount = s.PayAmounts[kk] != 0 ? s.PayAmounts[kk] : s.SumDue;
                GetStatus0();
                Send([&] { Total(nullptr, Cb(), 0, s.PayTexts[kk].c_str(), job.payLetters[k], amount); });
                GetStatus0();
                // Kept in whole hundredths, so that a sum paid exactly leaves 0, not a crumb.
                s.SumDue = std::round((s.SumDue - amount) * 100.0) / 100.0;
            }
        } else {
            Send([] { Total(nullptr, Cb(), 0, "", 'P', Program.SumDue); });
            GetStatus0();
        }

        Send([] { CloseFiscalReceipt(nullptr, Cb(), 0); });
        GetStatus0();
    }
    s.PosCount = 0;
    s.SaleLinesSeen = false;
}

// --- The job file: a job once carried out is remembered by its size, time
// and content until its file is gone, so that a file that could not be
// deleted is not run again.
struct DoneJob {
    bool valid = false;
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    std::uint64_t hash = 0;
};
DoneJob g_doneJob;

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool ReadJobFile(std::string& bytes) {
    std::ifstream file(PathFromText(Program.JobFile), std::ios::binary);
    if (!file.is_open()) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    bytes = content.str();
    return true;
}

} // namespace

void Timer1Timer() {
    ProgramState& s = Program;
    EngineHost* host = Host();
    if (!host) return;
    if (!host->trayActive()) host->showMainWindow();
    if (!s.PrinterReady) return;
    Operation operation;
    Job job;

    if (s.PosCount > 0) {
        RunPendingOperations();
        s.PosCount = 0;
    }

    std::error_code ec;
    const std::filesystem::path looked = PathFromText(host->dataFileText());
    const auto status = std::filesystem::status(looked, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        // An idle tick costs this one look-up; a remembered job is forgotten once its file is gone.
        if (g_doneJob.valid && !std::filesystem::exists(PathFromText(s.JobFile), ec)) g_doneJob.valid = false;
        return;
    }
    const std::uintmax_t lookedSize = std::filesystem::file_size(looked, ec);
    if (ec || lookedSize < 2) return;

    const std::filesystem::path bound = PathFromText(s.JobFile);
    if (std::filesystem::is_directory(bound, ec)) return;
    std::string bytes;
    if (!ReadJobFile(bytes)) return;
    const auto time = std::filesystem::last_write_time(bound, ec);
    const std::uint64_t hash = Fnv1a(bytes);
    if (g_doneJob.valid) {
        const bool same = g_doneJob.path == s.JobFile && g_doneJob.size == bytes.size() &&
                          g_doneJob.time == time && g_doneJob.hash == hash;
        if (same) {
            if (RemoveJobFile(s.JobFile)) g_doneJob.valid = false;
            return;
        }
        g_doneJob.valid = false;
    }

    host->setPollingTimer(false);
    s.PosCount = 0;
    // A pending operation that found the printer silent does not keep the
    // job from trying on its own.
    g_stopped = false;
    const std::vector<DataFileLine> lines = SplitDataFile(bytes);
    if (std::optional<std::string> refusal = RefuseJob(lines)) {
        WriteErrorLog(*refusal);
    } else {
        for (const DataFileLine& line : lines) ReadLine(job, line.text);

        if (s.PosCount > 0 && s.SaleLinesSeen) {
            PrintReceipt(job);
            // The cash operation of an O line runs at the next tick, before
            // any later job can write the first position again.
            if (job.cashLine && s.CashPending) s.PosCount = 1;
        }
        if (job.cashLine) s.ItemPrices[1] = job.cashAmount;
        if (job.copyWanted) {
            LinkGroup link;
            GetStatus0();
            Send([&] { MakeReceiptCopy(nullptr, Cb(), 0, job.copyCount); });
            GetStatus0();
            Send([] { CutReceipt(nullptr, Cb(), 0); });
        }
        if (job.drawerWanted) {
            LinkGroup link;
            GetStatus0();
            Send([] { OpenDrawer(nullptr, Cb(), 0, 0); });
        }
        if (job.lastReceiptWanted) {
            LinkGroup link;
            GetStatus0();
            Send([] { GetLastReceipt(nullptr, Cb(), 0); });
        }
    }

    if (!RemoveJobFile(s.JobFile)) {
        g_doneJob = {true, s.JobFile, bytes.size(), time, hash};
        AppendErrorLog("NOTDELETED=1\r\n");
    }
    host->setPollingTimer(true);
}

void N3Click() {
    Operation operation;
    Program.ActiveCallback = PrinterReply;
    LinkGroup link;
    Send([] { FiscalClosure(nullptr, Cb(), 0, Program.OperatorPassword.c_str(), '2'); });
}

void N4Click() {
    Operation operation;
    Program.ActiveCallback = PrinterReply;
    // Windows code page 1251: "НУЛЬОВИЙ ЧЕК" and "ЗВІРТЕ ДАТУ ТА ЧАС".
    static const char* const lines[4] = {
        "            ",
        "             \xCD\xD3\xCB\xDC\xCE\xC2\xC8\xC9 \xD7\xC5\xCA",
        "          \xC7\xC2\xB2\xD0\xD2\xC5 \xC4\xC0\xD2\xD3 \xD2\xC0 \xD7\xC0\xD1",
        "            ",
    };
    LinkGroup link;
    Send([] { OpenNonfiscalReceipt(nullptr, Cb(), 0); });
    for (const char* line : lines) Send([&] { PrintNonfiscalText(nullptr, Cb(), 0, line); });
    GetStatus0();
    Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); });
    GetStatus0();
}

void N10Click() {
    Operation operation;
    Program.ActiveCallback = PrinterReply;
    LinkGroup link;
    GetStatus0();
    if (ReceiptOpen(5)) {
        Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); });
        GetStatus0();
    }
    if (ReceiptOpen(3)) ClearOpenFiscalReceipt(true);
}

namespace {
void AskDialog(bool& flag, DialogMode mode) {
    flag = true;
    Program.DialogShown = true;
    if (EngineHost* host = Host()) {
        host->hideMainWindow();
        host->showDialog(mode);
    }
}
} // namespace

void Z1Click() { AskDialog(Program.ZReportPending, DialogMode::ZReport); }
void N8Click() { AskDialog(Program.DateTimePending, DialogMode::Clock); }
void N9Click() { AskDialog(Program.CashPending, DialogMode::Cash); }
void N11Click() { AskDialog(Program.ArticleReportPending, DialogMode::Articles); }

void RunPendingOperations() {
    ProgramState& s = Program;
    // Before "Так" or "Ні" the operations lack their inputs: they wait.
    if (s.DialogShown) return;
    Operation operation;
    const std::string& pwd = s.OperatorPassword;
    if (s.CashPending) {
        {
            LinkGroup link;
            GetStatus0();
            Send([] { ServiceInputOutput(nullptr, Cb(), 0, Program.ItemPrices[1]); });
            GetStatus0();
        }
        s.CashPending = false;
    }
    if (s.ArticleReportPending) {
        s.ActiveCallback = PrinterReply;
        {
            LinkGroup link;
            Send([&] { ArticulsReport(nullptr, Cb(), 0, pwd.c_str(), static_cast<unsigned char>(s.ReportKind)); });
        }
        s.ReportKind = ' ';
        s.ArticleReportPending = false;
    }
    if (s.DateTimePending) {
        {
            LinkGroup link;
            GetStatus0();
            Send([&] { SetDateTime(nullptr, Cb(), 0, s.InputText1.c_str(), s.InputText2.c_str()); });
        }
        s.DateTimePending = false;
    }
    if (s.ZReportPending) {
        if (s.PeriodReport) {
            LinkGroup link;
            Send([&] { PrintReportByDate(nullptr, Cb(), 0, pwd.c_str(), s.InputText1.c_str(), s.InputText2.c_str()); });
        } else {
            s.ActiveCallback = PrinterReply;
            LinkGroup link;
            Send([&] { FiscalClosure(nullptr, Cb(), 0, pwd.c_str(), '0'); });
            Send([&] { DeleteArticle(nullptr, Cb(), 0, 0, pwd.c_str()); });
        }
        s.PeriodReport = false;
        s.ZReportPending = false;
    }
}

} // namespace kvitor
