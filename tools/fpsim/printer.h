// The FP-3530T's inner working: receipts, articles, sums, reports, settings.
//
// Printer::execute takes one request (command code and data text in code
// page 1251) and returns the reply data, the status bytes and how long the
// mechanism takes. It never touches the line; the tape and the display are
// written through Tape and the display lines kept here.
#ifndef FPSIM_PRINTER_H
#define FPSIM_PRINTER_H

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "frame_codec.h"

namespace fpsim {

using Money = int64_t; // hundredths of the currency unit
using Qty = int64_t;   // thousandths

constexpr int kTaxGroups = 5;     // А, Б, В, Г and Д (untaxed)
constexpr int kPayKinds = 4;      // P cash, N credit, C cheque, D card
constexpr int kOperators = 16;
constexpr int kArticleCapacity = 3000;
constexpr int kMaxArticleNumber = 99999;
constexpr int kFiscalMemoryRecords = 1800;
constexpr int kMaxSalesPerReceipt = 99;
// A finished document is fed past the tear-off edge and the cutter, which sit
// above the print head (about 15 mm: four lines; our assumption).
constexpr int kLinesToTearOff = 4;

// The paper: every document appended to a file as UTF-8 lines.
class Tape {
public:
    void open(const std::string& path);
    void line(const std::string& utf8);
    bool enabled() const { return !path_.empty(); }

private:
    std::string path_;
};

struct Article {
    int number = 0;
    int taxGroup = 0; // 0..4
    int group = 0;
    Money price = 0;
    std::string name; // code page 1251
    Qty soldQty = 0;
    Money soldAmount = 0;
    bool used = false; // sold or refunded since the last Z report
};

struct Closure {
    int number = 0;
    std::string date; // DDMMYY
    std::string time; // HH:MM
    std::array<Money, kTaxGroups> sales{};
    std::array<Money, kTaxGroups> refunds{};
    int receipts = 0;
};

struct DaySums {
    std::array<Money, kTaxGroups> sales{};
    std::array<Money, kTaxGroups> refunds{};
    std::array<Money, kPayKinds> salePayments{};
    std::array<Money, kPayKinds> refundPayments{};
    Money discounts = 0, surcharges = 0;
    Money cash = 0, cashIn = 0, cashOut = 0;
    int saleReceipts = 0, refundReceipts = 0, cancelled = 0, allReceipts = 0;
    bool empty() const;
};

struct OperatorData {
    std::string password = "5286";
    std::string name;
    int receipts = 0;
    Money sales = 0, discounts = 0, surcharges = 0;
};

struct Receipt {
    enum Kind { None = 0, Sale = 1, Refund = 2, NonFiscal = 3 };
    Kind kind = None;
    int doc = 0;
    int op = 1;
    int sales = 0;
    std::array<Money, kTaxGroups> groups{};
    Money total = 0, paid = 0;
    Money discounts = 0, surcharges = 0;
    std::array<Money, kPayKinds> payments{};
    bool paying = false;
    std::map<int, Qty> soldQty;      // per article, net, on this receipt
    std::map<int, Money> soldAmount; // per article, net
    std::vector<std::string> lines;  // printed so far, UTF-8
    bool fiscal() const { return kind == Sale || kind == Refund; }
};

// What the mechanism did for one command: lines printed, lines of paper fed
// without printing, cuts. The working time follows from it (work_time.h).
struct PaperWork {
    int lines = 0;
    int feeds = 0;
    int cuts = 0;
    bool operator==(const PaperWork&) const = default;
};

struct StatusFlags {
    bool syntax = false, invalid = false, notAllowed = false, overflow = false;
    bool refused = false; // printing refused for want of paper or with the cover open
};

class Printer {
public:
    enum class Work { Quick, Print, Report };
    struct Result {
        std::string data; // code page 1251
        StatusBytes status{};
        Work work = Work::Quick;
        PaperWork paper; // nothing for a refused command
    };

    Printer();

    Result execute(uint8_t cmd, const std::string& data);
    // The status bytes as they stand, for replies that execute nothing.
    StatusBytes status() const { return statusBytes(StatusFlags{}); }

    void setPaperOut(bool v) { paperOut_ = v; }
    void setPaperLow(bool v) { paperLow_ = v; }
    void setCoverOpen(bool v) { coverOpen_ = v; }
    void powerCycle() { wrongPasswords_ = 0; }
    Tape& tape() { return tape_; }

    // Display lines, code page 1251, at most 20 characters each.
    const std::array<std::string, 2>& display() const { return display_; }
    bool takeDisplayChanged() {
        bool c = displayChanged_;
        displayChanged_ = false;
        return c;
    }

    // The state file: everything the device keeps across a power cut.
    bool save(const std::string& path, std::string& error) const;
    bool load(const std::string& path, std::string& error);

private:
    using Handler = void (Printer::*)(const std::string&, Result&, StatusFlags&);

    // printer.cpp: the status and what every command uses.
    void statusRequest(const std::string&, Result&, StatusFlags&);
    StatusBytes statusBytes(const StatusFlags& f) const;
    bool printable(StatusFlags& f) const; // paper and cover allow printing
    bool anyPassword(const std::string& pwd) const;
    int groupRate(size_t group) const { return group < 4 ? rates_[group] : 0; } // Д is untaxed
    std::string nowText() const;    // DD-MM-YY HH:MM:SS
    std::tm clock() const;
    static const char* kindName(Receipt::Kind k);

    // printer_display.cpp: the customer display, the beeper and the drawer.
    void clearDisplay(const std::string&, Result&, StatusFlags&);
    void displayLower(const std::string&, Result&, StatusFlags&);
    void displayUpper(const std::string&, Result&, StatusFlags&);
    void displayFree(const std::string&, Result&, StatusFlags&);
    void displayDateTime(const std::string&, Result&, StatusFlags&);
    void beep(const std::string&, Result&, StatusFlags&);
    void openDrawer(const std::string&, Result&, StatusFlags&);
    void setDisplay(const std::string& upper, const std::string& lower);

    // printer_paper.cpp: the tape, documents, non-fiscal receipts.
    void openNonFiscal(const std::string&, Result&, StatusFlags&);
    void closeNonFiscal(const std::string&, Result&, StatusFlags&);
    void nonFiscalText(const std::string&, Result&, StatusFlags&);
    void setHeaderFooter(const std::string&, Result&, StatusFlags&);
    void advancePaper(const std::string&, Result&, StatusFlags&);
    void cutPaper(const std::string&, Result&, StatusFlags&);
    void print(const std::string& utf8);
    void feed(int lines); // paper moved on without printing
    void printFreeText(const std::string& cp1251, bool allowed, StatusFlags& f);
    void beginDocument(const std::string& kind, int doc);
    void endDocument(const std::string& kind, int doc);

    // printer_receipts.cpp: sale and refund receipts.
    void openSale(const std::string&, Result&, StatusFlags&);
    void openRefund(const std::string&, Result&, StatusFlags&);
    void sale(const std::string&, Result&, StatusFlags&);
    void saleAndDisplay(const std::string&, Result&, StatusFlags&);
    void subtotal(const std::string&, Result&, StatusFlags&);
    void payment(const std::string&, Result&, StatusFlags&);
    void fiscalText(const std::string&, Result&, StatusFlags&);
    void closeFiscal(const std::string&, Result&, StatusFlags&);
    void cancelReceipt(const std::string&, Result&, StatusFlags&);
    void transactionStatus(const std::string&, Result&, StatusFlags&);
    void receiptInfo(const std::string&, Result&, StatusFlags&);
    void lastReceipt(const std::string&, Result&, StatusFlags&);
    void receiptCopy(const std::string&, Result&, StatusFlags&);
    bool openFiscal(const std::string& data, Receipt::Kind kind, Result& r, StatusFlags& f);
    void doSale(const std::string& data, Result& r, StatusFlags& f, bool show);

    // printer_articles.cpp
    void articles(const std::string&, Result&, StatusFlags&);
    void articlesReport(const std::string&, Result&, StatusFlags&);

    // printer_operators.cpp
    void setOperatorPassword(const std::string&, Result&, StatusFlags&);
    void setOperatorName(const std::string&, Result&, StatusFlags&);
    void clearOperatorPassword(const std::string&, Result&, StatusFlags&);
    void operatorDataNull(const std::string&, Result&, StatusFlags&);
    void operatorInfo(const std::string&, Result&, StatusFlags&);
    void operatorsReport(const std::string&, Result&, StatusFlags&);
    // The operator's data when the password is its own and no receipt is open.
    OperatorData* unlockedOperator(int op, const std::string& password, StatusFlags& f);

    // printer_settings.cpp: the clock, taxes, the device's identity, diagnostics.
    void setDateTime(const std::string&, Result&, StatusFlags&);
    void getDateTime(const std::string&, Result&, StatusFlags&);
    void taxRates(const std::string&, Result&, StatusFlags&);
    void multiplierDecimalsCurrencyRates(const std::string&, Result&, StatusFlags&);
    void setTaxType(const std::string&, Result&, StatusFlags&);
    void setTaxNumber(const std::string&, Result&, StatusFlags&);
    void getTaxNumber(const std::string&, Result&, StatusFlags&);
    void fiscalise(const std::string&, Result&, StatusFlags&);
    void setCountrySerial(const std::string&, Result&, StatusFlags&);
    void setFiscalNumber(const std::string&, Result&, StatusFlags&);
    void testArea(const std::string&, Result&, StatusFlags&);
    void diagnosticInfo(const std::string&, Result&, StatusFlags&);
    void printDiagnostic(const std::string&, Result&, StatusFlags&);

    // printer_reports.cpp: the day's sums, cash in and out, X and Z reports, the fiscal memory.
    void cashInOut(const std::string&, Result&, StatusFlags&);
    void currentTaxes(const std::string&, Result&, StatusFlags&);
    void currentSums(const std::string&, Result&, StatusFlags&);
    void freeClosures(const std::string&, Result&, StatusFlags&);
    void dayInfo(const std::string&, Result&, StatusFlags&);
    void lastClosure(const std::string&, Result&, StatusFlags&);
    void memoryLookup(const std::string&, Result&, StatusFlags&);
    void dailyReport(const std::string&, Result&, StatusFlags&);
    void shortReportByDate(const std::string&, Result&, StatusFlags&);
    void fullReportByDate(const std::string&, Result&, StatusFlags&);
    void shortReportByNumber(const std::string&, Result&, StatusFlags&);
    void fullReportByNumber(const std::string&, Result&, StatusFlags&);
    void taxRatesReport(const std::string&, Result&, StatusFlags&);
    void printReportDay(bool z, int number);
    enum class PeriodBy { Date, Number };
    void periodicalReport(const std::string& data, StatusFlags& f, PeriodBy by, bool full);
    void printPeriod(const std::vector<const Closure*>& records, bool full);

    // State.
    std::map<int, Article> articles_;
    int walk_ = 0; // last article number given by F or N
    std::vector<Closure> closures_;
    DaySums day_;
    std::array<OperatorData, kOperators> operators_;
    Receipt receipt_;
    std::vector<std::string> lastReceiptLines_;
    int lastReceiptDoc_ = 0;
    int lastReceiptKind_ = 0;
    int docNumber_ = 0;
    std::array<int, 4> rates_ = {2000, 700, 0, 0}; // hundredths of a percent
    std::string multiplier_ = "1";
    int decimals_ = 2;
    std::string currency_ = "ГРН";
    int taxType_ = 1;
    std::string taxNumber_ = "123456789012";
    int taxNumberType_ = 0;
    std::array<std::string, 8> headerLines_;
    std::map<char, std::string> printOptions_;
    int country_ = 0;
    std::string serial_ = "DT351234";
    std::string fiscalNumber_ = "3520001234";
    bool fiscalised_ = true;
    long clockOffset_ = 0; // seconds added to the computer's clock
    bool clockSet_ = true;

    // Not kept across a power cut.
    int wrongPasswords_ = 0;
    bool paperOut_ = false;
    bool paperLow_ = false; // S2.1: a warning, printing goes on
    bool coverOpen_ = false;
    std::array<std::string, 2> display_;
    bool displayChanged_ = false;
    Tape tape_;
    std::string currentDocKind_;
    PaperWork paper_; // of the command being executed
};

// Amount texts: hundredths as "12.50" / "-3.00"; with a sign as "+1250".
std::string money(Money m);
std::string signedHundredths(Money m);
// Reads "12.5", "-3", "100." and the like into a scaled integer: false when
// the text is not a plain decimal number or has more than `decimals` digits
// after the point that are not zero.
bool parseDecimal(const std::string& text, int decimals, int64_t& out);

} // namespace fpsim

#endif
