// Reports, closures and questions about the fiscal memory and running sums.
#include "exchange.h"
#include "link_state.h"

using namespace kasalink;

namespace {

// "%s,%04d,%04d" of the password and two closure numbers.
int32_t reportByNumbers(KasaWindow w, ReplyCallback cb, int32_t value, int32_t code, const char* password,
                        int32_t first, int32_t last) {
    DataText t(linkState().cmdDataBuffer);
    // Password "0000" with closures 1 and 25 gives "0000,0001,0025". Four is a minimum width, so
    // 12345 is not cut, and the order of the two numbers is not checked.
    t.text(password).ch(',').decPadded(first, 4, '0').ch(',').decPadded(last, 4, '0');
    return sendDataText(w, cb, value, code, t);
}

} // namespace

int32_t KASALINK_CALL FiscalClosure(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                    int32_t kind) {
    DataText t(linkState().cmdDataBuffer);
    // Only the low byte of kind is used, as a character: '0' after password "0000" gives "0000,0".
    // If that byte is zero, DataText::ch adds nothing and the text ends with the comma.
    t.text(password).ch(',').ch(static_cast<char>(kind & 0xFF));
    return sendDataText(w, cb, value, 69, t);
}

int32_t KASALINK_CALL PrintReportByDate(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                        const char* firstDate, const char* lastDate) {
    DataText t(linkState().cmdDataBuffer);
    // The dates go in exactly as given; PrintFiscalMemoryByDate, by contrast, pads its dates to
    // six characters.
    t.text(password).ch(',').text(firstDate).ch(',').text(lastDate);
    return sendDataText(w, cb, value, 79, t);
}

int32_t KASALINK_CALL PrintFiscalMemoryByDate(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                              const char* firstDate, const char* lastDate) {
    DataText t(linkState().cmdDataBuffer);
    // A date shorter than six characters gets spaces in front, so "1224" becomes two spaces and
    // "1224"; a null date becomes six spaces. A longer one is kept whole, not cut to six.
    t.text(password).ch(',').textRight(firstDate, 6).ch(',').textRight(lastDate, 6);
    return sendDataText(w, cb, value, 94, t);
}

int32_t KASALINK_CALL PrintReportByNum(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                       int32_t first, int32_t last) {
    // The data text is the same as for PrintFiscalMemoryByNum; only the code, 95 here and 73
    // there, tells the two reports apart.
    return reportByNumbers(w, cb, value, 95, password, first, last);
}

int32_t KASALINK_CALL PrintFiscalMemoryByNum(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                             int32_t first, int32_t last) {
    return reportByNumbers(w, cb, value, 73, password, first, last);
}

int32_t KASALINK_CALL ArticulsReport(KasaWindow w, ReplyCallback cb, int32_t value, const char* password,
                                     int32_t kind) {
    const char letter = static_cast<char>(kind & 0xFF);
    // The match is case-sensitive, so 's' is refused. It comes before the DataText is made, so a
    // refusal leaves cmdDataBuffer unchanged.
    if (letter != 'S' && letter != 'P' && letter != 'G') {
        return -1;
    }
    DataText t(linkState().cmdDataBuffer);
    t.text(password).ch(',').ch(letter);
    return sendDataText(w, cb, value, 111, t);
}

int32_t KASALINK_CALL OperatorsReport(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 105, text);
}

int32_t KASALINK_CALL GetTaxRates(KasaWindow w, ReplyCallback cb, int32_t value, const char* first,
                                  const char* second, const char* third) {
    DataText t(linkState().cmdDataBuffer);
    // The commas are written even for null or empty parts, so three missing texts still give ",,".
    t.text(first).ch(',').text(second).ch(',').text(third);
    return sendDataText(w, cb, value, 50, t);
}

int32_t KASALINK_CALL GetLastTaxRates(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    // Uses the same code 50 as GetTaxRates, but sends the caller's single text as it stands,
    // without building fields.
    return SendCmdAll(w, cb, value, 50, text);
}

int32_t KASALINK_CALL LastFiscalClosure(KasaWindow w, ReplyCallback cb, int32_t value, int32_t selector) {
    // Only 0 and 1 are accepted, unlike the flags elsewhere in this file, where any non-zero value
    // counts as set.
    if (selector != 0 && selector != 1) {
        return -1;
    }
    return SendCmdAll(w, cb, value, 64, selector == 0 ? "0" : "1");
}

int32_t KASALINK_CALL FiscalMemoryLookup(KasaWindow w, ReplyCallback cb, int32_t value, int32_t record) {
    DataText t(linkState().cmdDataBuffer);
    // Record 7 is sent as "0007"; a number of five digits or more is written in full.
    t.decPadded(record, 4, '0');
    return sendDataText(w, cb, value, 66, t);
}

int32_t KASALINK_CALL GetCurrentTaxes(KasaWindow w, ReplyCallback cb, int32_t value, int32_t kind) {
    static constexpr const char* kKinds[] = {"0", "1", "2", "3"};
    // Must stay ahead of the lookup, since kind is used directly as an index into the four entries
    // of kKinds. A new kind needs both a new entry and a higher limit.
    if (kind < 0 || kind > 3) {
        return -1;
    }
    return SendCmdAll(w, cb, value, 65, kKinds[kind]);
}

int32_t KASALINK_CALL GetCurrentSums(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 67, "");
}

int32_t KASALINK_CALL GetFreeClosures(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 68, "");
}

int32_t KASALINK_CALL DayInfo(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 110, "");
}

int32_t KASALINK_CALL GetFiscalClosureStatus(KasaWindow w, ReplyCallback cb, int32_t value, int32_t flag) {
    // Zero sends an empty data text, not a "0" or a space.
    return SendCmdAll(w, cb, value, 76, flag != 0 ? "T" : "");
}
