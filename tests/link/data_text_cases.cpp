/*
 * Builds one table that pairs calls of the link's command functions with what must come of them: a
 * refusal code, or a command code and its exact data text. Macros turn a written call into a row
 * that holds the call as text for messages, a small function that makes it, and the expected
 * values. Building the table calls no command; a test picks a row by index, below the count at the
 * end, and runs it with its own callback.
 */
#include "data_text_cases.h"

namespace linktest {
namespace {

// A text of N equal characters made at compile time. Its storage is static in the constants below,
// so a row can keep a plain pointer to it, which a temporary std::string would leave dangling.
template <std::size_t N>
struct Repeated {
    // One more than N, for the closing zero.
    char text[N + 1];
    // The empty braces zero the whole array, and the loop then fills the first N places. text[N]
    // therefore stays zero and ends the string.
    constexpr explicit Repeated(char c) : text{} {
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = c;
        }
    }
};

constexpr Repeated<85> kLongest('A');   // the longest data text a frame carries
// One character past the limit, so that its rows fail for length alone: the letters themselves are
// accepted in kLongest.
constexpr Repeated<86> kTooLong('A');
// Shorter than 85 by itself, so a refusal shows that the whole data text is measured and not one
// argument. In OpenFiscalReceipt the other fields and commas add 14 characters, 94 in all; in
// ProgrammingArticle they add 19, which makes 99.
constexpr Repeated<80> kLongPassword('9');

} // namespace

// The window argument of the rows. With no window, the reply is expected through the callback.
#define W nullptr
// The caller's own value, which the command test expects back in the reply.
#define V kCaseValue
// Makes one row. The lambda captures nothing, because only then does it convert to the plain
// function pointer in DataTextCase; its parameter must be called cb, the name the rows use. SENT
// and REFUSED hand the call on, so W and V are already replaced when # turns it into text, and
// messages show nullptr and kCaseValue. Commas inside a call's parentheses do not split macro
// arguments, but a comma operator outside them would, so the rows that begin with SetDecimals have
// a second pair of parentheses.
#define CASE(expr, result, code, text) {#expr, [](ReplyCallback cb) -> int32_t { return expr; }, result, code, text}
// A row whose call returns 0 and sends one command. Several such rows pass an integer wider than a
// character to show that its low byte alone is used: 0x132 sends "2" in MakeReceiptCopy, 0x100 +
// 'G' sends "G" in ArticulsReport, and 0x1C4 sends the byte C4 in ProgrammingArticle. In
// SaleArticle, 256 has a zero low byte and so gives the leading minus just as 0 does, while -1
// does not.
#define SENT(expr, code, text) CASE(expr, 0, code, text)
// A row whose call returns a negative result. The code 0 and the empty text only fill the fields,
// as the command test returns before it reads them. The number can tell which argument was
// refused: in ProgrammingArticle, counting after V, -2 is for the first, -1 for the second, -3 for
// the third and -4 for the fourth, and -1 also for a text that is too long. The row with 'A', 0,
// 100 and 0 has all four wrong and expects -1, so the second argument is checked first.
#define REFUSED(expr, result) CASE(expr, result, 0, "")

const DataTextCase kDataTextCases[] = {
    // Fiscal and refund receipts.
    SENT(OpenFiscalReceipt(W, cb, V, 1, "0000", 1, -1), 48, "00001,0000,00001,I"),
    SENT(OpenFiscalReceipt(W, cb, V, 123456, "pw", 1, 0), 48, "123456,pw,00001,I"),
    SENT(OpenFiscalReceipt(W, cb, V, 0xFFFFFFFFu, "pw", 1, 0), 48, "4294967295,pw,00001,I"),
    REFUSED(OpenFiscalReceipt(W, cb, V, 1, kLongPassword.text, 1, 0), -1), // 93 characters
    SENT(OpenRepaymentReceipt(W, cb, V, 1, "0000", 1, -1), 85, "00001,0000,00001,I"),
    SENT(SaleArticle(W, cb, V, 1, 5, 0, 0, 0), 58, "5"),
    SENT(SaleArticle(W, cb, V, 0, 12, 1.5, -10, 0), 58, "-12*1.500,-10.00"),
    SENT(SaleArticle(W, cb, V, 1, 7, 2, 0, 3), 58, "7*2.000;3.00"),
    SENT(SaleArticle(W, cb, V, 1, 7, 1, 99.99, 0), 58, "7*1.000,99.99"),
    SENT(SaleArticle(W, cb, V, 1, 7, 1, -99.99, 0), 58, "7*1.000,-99.99"),
    SENT(SaleArticle(W, cb, V, 256, 9, 0, 0, 0), 58, "-9"),
    SENT(SaleArticle(W, cb, V, -1, -3, 0.0005, 0, 0), 58, "-3*0.001"),
    REFUSED(SaleArticle(W, cb, V, 1, 7, 1, 5, 1), -1),
    REFUSED(SaleArticle(W, cb, V, 1, 7, -1, 0, 0), -1),
    REFUSED(SaleArticle(W, cb, V, 1, 7, 1, 100, 0), -1),
    REFUSED(SaleArticle(W, cb, V, 1, 7, 1, -100, 0), -1),
    REFUSED(SaleArticle(W, cb, V, 1, 7, 1e300, 0, 0), -1), // would not fit a frame
    SENT(SaleArticleAndDisplay(W, cb, V, -1, 5, 1, 0, 0), 52, "5*1.000"),
    SENT(SaleArticleAndDisplay(W, cb, V, 0, 12, 1.5, -10, 0), 52, "-12*1.500,-10.00"),
    REFUSED(SaleArticleAndDisplay(W, cb, V, 1, 7, 1, 5, 1), -1),
    REFUSED(SaleArticleAndDisplay(W, cb, V, 1, 7, 1, 100, 0), -1),
    SENT(SubTotal(W, cb, V, 1, 0, 0, 0), 51, "10"),
    SENT(SubTotal(W, cb, V, 0, 1, 2.5, 0), 51, "01,2.50"),
    SENT(SubTotal(W, cb, V, 0, 0, 0, -1), 51, "00;-1.00"),
    SENT(SubTotal(W, cb, V, 5, -3, 0, 0), 51, "11"),
    SENT(SubTotal(W, cb, V, 0, 0, 150, 0), 51, "00,150.00"),
    REFUSED(SubTotal(W, cb, V, 1, 1, 1, 1), -1),
    SENT(Total(W, cb, V, "", 0, 12.5), 53, "\tP12.50"),
    SENT(Total(W, cb, V, "Cash", 'N', 0), 53, "Cash\tN0.00"),
    SENT(Total(W, cb, V, nullptr, 'D', 1.005), 53, "\tD1.00"),
    REFUSED(Total(W, cb, V, "", 0x03, 1), -1), // a frame end in the middle of the text
    SENT(PrintFiscalText(W, cb, V, "Thank you"), 54, "Thank you"),
    SENT(PrintFiscalText(W, cb, V, kLongest.text), 54, kLongest.text),
    REFUSED(PrintFiscalText(W, cb, V, kTooLong.text), -1),
    REFUSED(PrintFiscalText(W, cb, V, "A\x01" "B"), -1),
    REFUSED(PrintFiscalText(W, cb, V, "A\x03" "B"), -1),
    REFUSED(PrintFiscalText(W, cb, V, "A\x04" "B"), -1),
    REFUSED(PrintFiscalText(W, cb, V, "A\x05" "B"), -1),
    SENT(CloseFiscalReceipt(W, cb, V), 56, ""),
    SENT(ResetReceipt(W, cb, V), 57, ""),
    // Non-fiscal receipts.
    SENT(OpenNonfiscalReceipt(W, cb, V), 38, ""),
    SENT(PrintNonfiscalText(W, cb, V, "Line\tTab"), 42, "Line\tTab"),
    REFUSED(PrintNonfiscalText(W, cb, V, "\x05"), -1),
    SENT(CloseNonfiscalReceipt(W, cb, V), 39, ""),
    // Around a receipt.
    SENT(MakeReceiptCopy(W, cb, V, '1'), 109, "1"),
    SENT(MakeReceiptCopy(W, cb, V, 0x132), 109, "2"),
    SENT(CutReceipt(W, cb, V), 45, ""),
    SENT(OpenDrawer(W, cb, V, 4), 106, ""),
    SENT(OpenDrawer(W, cb, V, 0), 106, ""),
    SENT(OpenDrawer(W, cb, V, -3), 106, ""),
    SENT(OpenDrawer(W, cb, V, 5), 106, "  5"),
    SENT(OpenDrawer(W, cb, V, 100), 106, "100"),
    SENT(OpenDrawer(W, cb, V, 1500), 106, "1500"),
    SENT(AdvancePaper(W, cb, V, 3), 44, "3"),
    SENT(AdvancePaper(W, cb, V, -2), 44, "-2"),
    SENT(ServiceInputOutput(W, cb, V, 100), 70, "100.00"),
    SENT(ServiceInputOutput(W, cb, V, -25.5), 70, "-25.50"),
    SENT(ServiceInputOutput(W, cb, V, 0), 70, ""),
    SENT((SetDecimals(3), ServiceInputOutput(W, cb, V, 1.5) + SetDecimals(2)), 70, "1.500"),
    SENT((SetDecimals(0), ServiceInputOutput(W, cb, V, 100) + SetDecimals(2)), 70, "100."),
    SENT((SetDecimals(1), ServiceInputOutput(W, cb, V, -0.25) + SetDecimals(2)), 70, "-0.2"),
    REFUSED(ServiceInputOutput(W, cb, V, 1e200), -1),
    SENT(GetReceiptInfo(W, cb, V), 103, ""),
    SENT(GetLastReceipt(W, cb, V), 113, ""),

    // Reports, closures and fiscal memory.
    SENT(FiscalClosure(W, cb, V, "0000", '2'), 69, "0000,2"),
    SENT(FiscalClosure(W, cb, V, "0000", '0'), 69, "0000,0"),
    SENT(PrintReportByDate(W, cb, V, "0000", "010124", "311224"), 79, "0000,010124,311224"),
    SENT(PrintReportByDate(W, cb, V, "0000", "0124", "311224"), 79, "0000,0124,311224"),
    SENT(PrintFiscalMemoryByDate(W, cb, V, "0000", "0124", "311224"), 94, "0000,  0124,311224"),
    SENT(PrintFiscalMemoryByDate(W, cb, V, "0000", "1234567", ""), 94, "0000,1234567,      "),
    SENT(PrintReportByNum(W, cb, V, "0000", 1, 25), 95, "0000,0001,0025"),
    SENT(PrintReportByNum(W, cb, V, "0000", 12345, -1), 95, "0000,12345,-001"),
    SENT(PrintFiscalMemoryByNum(W, cb, V, "0000", 1, 25), 73, "0000,0001,0025"),
    SENT(ArticulsReport(W, cb, V, "0000", 'P'), 111, "0000,P"),
    SENT(ArticulsReport(W, cb, V, "0000", 'S'), 111, "0000,S"),
    SENT(ArticulsReport(W, cb, V, "0000", 'G'), 111, "0000,G"),
    SENT(ArticulsReport(W, cb, V, "0000", 0x100 + 'G'), 111, "0000,G"),
    REFUSED(ArticulsReport(W, cb, V, "0000", 'p'), -1),
    REFUSED(ArticulsReport(W, cb, V, "0000", 'X'), -1),
    SENT(OperatorsReport(W, cb, V, "1"), 105, "1"),
    SENT(GetTaxRates(W, cb, V, "0000", "010124", "311224"), 50, "0000,010124,311224"),
    SENT(GetLastTaxRates(W, cb, V, "0000,0101,3112"), 50, "0000,0101,3112"),
    SENT(LastFiscalClosure(W, cb, V, 0), 64, "0"),
    SENT(LastFiscalClosure(W, cb, V, 1), 64, "1"),
    REFUSED(LastFiscalClosure(W, cb, V, 2), -1),
    REFUSED(LastFiscalClosure(W, cb, V, -1), -1),
    SENT(FiscalMemoryLookup(W, cb, V, 12), 66, "0012"),
    SENT(GetCurrentTaxes(W, cb, V, 0), 65, "0"),
    SENT(GetCurrentTaxes(W, cb, V, 3), 65, "3"),
    REFUSED(GetCurrentTaxes(W, cb, V, 4), -1),
    REFUSED(GetCurrentTaxes(W, cb, V, -1), -1),
    SENT(GetCurrentSums(W, cb, V), 67, ""),
    SENT(GetFreeClosures(W, cb, V), 68, ""),
    SENT(DayInfo(W, cb, V), 110, ""),
    SENT(GetFiscalClosureStatus(W, cb, V, 5), 76, "T"),
    SENT(GetFiscalClosureStatus(W, cb, V, 0), 76, ""),

    // Device programming.
    SENT(SetDateTime(W, cb, V, "21-12-26", "23:59:00"), 61, "21-12-26 23:59:00"),
    SENT(GetDateTime(W, cb, V), 62, ""),
    SENT(SetHeaderFooter(W, cb, V, 0, "Shop"), 43, "0Shop"),
    SENT(SetHeaderFooter(W, cb, V, 7, "Bye"), 43, "7Bye"),
    SENT(SetHeaderFooter(W, cb, V, 'C', "1"), 43, "C1"),
    SENT(SetHeaderFooter(W, cb, V, 'L', "0"), 43, "L0"),
    SENT(SetHeaderFooter(W, cb, V, 'J', "1"), 43, "J1"),
    SENT(SetHeaderFooter(W, cb, V, 73, "1"), 43, "I1"),
    REFUSED(SetHeaderFooter(W, cb, V, 8, "x"), -1),
    REFUSED(SetHeaderFooter(W, cb, V, -1, "x"), -1),
    REFUSED(SetHeaderFooter(W, cb, V, 65, "x"), -1),
    SENT(SetTaxNumber(W, cb, V, "1234567890", 1), 98, "1234567890,1"),
    SENT(SetTaxNumber(W, cb, V, "1234567890", 0), 98, "1234567890,0"),
    REFUSED(SetTaxNumber(W, cb, V, "1234567890", 2), -1),
    SENT(GetTaxNumber(W, cb, V), 99, ""),
    SENT(SetTaxType(W, cb, V, 1), 84, "1"),
    SENT(SetTaxType(W, cb, V, 0), 84, "0"),
    REFUSED(SetTaxType(W, cb, V, 2), -1),
    SENT(GetCurrentTaxRates(W, cb, V), 97, ""),
    SENT(SetMulDecCurRF(W, cb, V, "1", 2, "ABC", 20, 0, 0, 0), 83, "1,2,ABC ,20.00,0.00,0.00,0.00"),
    SENT(SetMulDecCurRF(W, cb, V, "1", 2, "UAH", 7.5, 0, 100, -1), 83, "1,2,UAH ,7.50,0.00,100.00,-1.00"),
    SENT(GetMulDecCurRF(W, cb, V), 83, ""),
    SENT(Fiscalise(W, cb, V, "A", "B", "", 3), 72, "A,B"),
    SENT(Fiscalise(W, cb, V, "A", "B", nullptr, 3), 72, "A,B"),
    SENT(Fiscalise(W, cb, V, "A", "B", "123", 1), 72, "A,B,123,1"),
    SENT(Fiscalise(W, cb, V, "A", "B", "123", 0), 72, "A,B,123,0"),
    REFUSED(Fiscalise(W, cb, V, "A", "B", "123", 3), -1),
    SENT(SetCountrySerial(W, cb, V, 3, "DT123"), 91, "3,DT123"),
    SENT(SetFiscalNumber(W, cb, V, "FN1"), 92, "FN1"),
    SENT(ProgramTestArea(W, cb, V, 1), 89, "T"),
    SENT(ProgramTestArea(W, cb, V, 0), 89, " "),
    SENT(GetOperatorInfo(W, cb, V, 3), 112, "3"),
    SENT(SetOperatorPassword(W, cb, V, 1, "old", "new"), 101, "1,old,new"),
    SENT(SetOperatorName(W, cb, V, 2, "Ann", "0000"), 102, "2,Ann,0000"),
    SENT(ClearOperatorPassword(W, cb, V, 15, "0000"), 119, "15,0000"),
    SENT(ClearOperatorPassword(W, cb, V, 1, "0000"), 119, "1,0000"),
    REFUSED(ClearOperatorPassword(W, cb, V, 0, "0000"), -1),
    REFUSED(ClearOperatorPassword(W, cb, V, 16, "0000"), -1),
    SENT(OperatorDataNull(W, cb, V, 15, "0000"), 104, "15,0000"),
    REFUSED(OperatorDataNull(W, cb, V, 0, "0000"), -1),
    REFUSED(OperatorDataNull(W, cb, V, 16, "0000"), -1),
    SENT(ProgrammingArticle(W, cb, V, 0xC0, 15, 1, 12.5, "0000", "Bread"), 107, "P\xC0" "15,1,12.50,0000,Bread"),
    SENT(ProgrammingArticle(W, cb, V, 0x1C4, 2, 99, 0.01, "0000", "Salt"), 107, "P\xC4" "2,99,0.01,0000,Salt"),
    SENT(ProgrammingArticle(W, cb, V, 0xC1, 3, 0, 1, "0000", ""), 107, "P\xC1" "3,0,1.00,0000,"),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 0, 1, 12.5, "0000", "Bread"), -1),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC5, 15, 1, 12.5, "0000", "Bread"), -2),
    REFUSED(ProgrammingArticle(W, cb, V, 'A', 15, 1, 12.5, "0000", "Bread"), -2),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 15, 100, 12.5, "0000", "Bread"), -3),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 15, -1, 12.5, "0000", "Bread"), -3),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 15, 1, 0, "0000", "Bread"), -4),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 15, 1, -2, "0000", "Bread"), -4),
    REFUSED(ProgrammingArticle(W, cb, V, 'A', 0, 100, 0, "0000", "Bread"), -1),
    REFUSED(ProgrammingArticle(W, cb, V, 0xC0, 15, 1, 12.5, "0000", kLongPassword.text), -1),
    SENT(ChangeArticlePrice(W, cb, V, 3, 2, "0000"), 107, "C3,2.00,0000"),
    REFUSED(ChangeArticlePrice(W, cb, V, 0, 2, "0000"), -1),
    SENT(DeleteArticle(W, cb, V, 0, "0000"), 107, "DA,0000"),
    SENT(DeleteArticle(W, cb, V, 5, "0000"), 107, "D5,0000"),
    REFUSED(DeleteArticle(W, cb, V, -1, "0000"), -1),
    SENT(GetArticleInfo(W, cb, V, 0), 107, "R0"),
    SENT(GetArticleInfo(W, cb, V, 42), 107, "R42"),
    REFUSED(GetArticleInfo(W, cb, V, -1), -1),
    SENT(GetCommonArticleInfo(W, cb, V), 107, "I"),
    SENT(GetFirstArticleNum(W, cb, V), 107, "F"),
    SENT(GetNextArticleNum(W, cb, V), 107, "N"),
    SENT(GetFirstFreeArticleNum(W, cb, V), 107, "X"),

    // Display, diagnostics and status.
    SENT(ClearDisplay(W, cb, V), 33, ""),
    SENT(DisplayTextUL(W, cb, V, "UPPER"), 47, "UPPER"),
    SENT(DisplayTextLL(W, cb, V, "LOWER"), 35, "LOWER"),
    SENT(DisplayFreeText(W, cb, V, ""), 100, ""),
    SENT(DisplayFreeText(W, cb, V, "FREE TEXT"), 100, "FREE TEXT"),
    REFUSED(DisplayFreeText(W, cb, V, kTooLong.text), -1),
    SENT(DisplayDateTime(W, cb, V), 63, ""),
    SENT(PrinterBeep(W, cb, V), 80, ""),
    SENT(GetStatus(W, cb, V, 1), 74, "X"),
    SENT(GetStatus(W, cb, V, -1), 74, "X"),
    SENT(GetStatus(W, cb, V, 0), 74, "W"),
    SENT(GetDiagnosticInfo(W, cb, V, -1), 90, "1"),
    SENT(GetDiagnosticInfo(W, cb, V, 0), 90, "0"),
    SENT(PrintDiagnosticInfo(W, cb, V), 71, ""),
};

// Taken from the array, so a new row is tested without a change elsewhere. It is a constant
// expression, set before any start-up code runs, so another file can read it at any time.
const std::size_t kDataTextCaseCount = sizeof kDataTextCases / sizeof kDataTextCases[0];

#undef W
#undef V
#undef CASE
#undef SENT
#undef REFUSED

} // namespace linktest
