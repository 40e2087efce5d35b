// Receipt commands: fiscal and refund receipts, non-fiscal receipts, and the
// handling around a receipt.
#include "exchange.h"
#include "link_state.h"

using namespace kasalink;

namespace {

// "%05lu,%s,%05lu,I" of the operator, the password and the third field.
int32_t openReceipt(KasaWindow w, ReplyCallback cb, int32_t value, int32_t code, uint32_t operatorNumber,
                    const char* password, uint32_t thirdField) {
    // Operator 1, password "0000" and third field 1 give "00001,0000,00001,I". The width of 5 is a
    // minimum: 123456 keeps all six digits. Both opening commands come through here and differ
    // only in their code.
    DataText t(linkState().cmdDataBuffer);
    t.unsignedZeroPadded(operatorNumber, 5).ch(',').text(password).ch(',').unsignedZeroPadded(thirdField, 5).text(",I");
    return sendDataText(w, cb, value, code, t);
}

// [-]article[*quantity][,percent | ;amount]
int32_t sale(KasaWindow w, ReplyCallback cb, int32_t value, int32_t code, int32_t sign, int32_t article,
             double quantity, double percent, double amount) {
    // The line has room for one adjustment, a percentage after a comma or an amount after a
    // semicolon, so giving both is refused. All three checks return the same -1 and come before
    // any text is built.
    if (percent != 0 && amount != 0) {
        return -1;
    }
    if (quantity < 0) {
        return -1;
    }
    if (percent < -99.99 || percent > 99.99) {
        return -1;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // Only the low byte of sign counts, and it is zero that writes the minus: 0 and 256 both do, 1
    // does not. With sign 0, article 7, quantity 2 and percent -10 the text becomes
    // "-7*2.000,-10.00".
    if ((sign & 0xFF) == 0) {
        t.ch('-');
    }
    t.dec(article);
    // A quantity of 0 means "not given" and leaves the field out, so article 7 alone is sent as
    // "7".
    if (quantity > 0) {
        t.ch('*').fixed(quantity, 3);
    }
    if (percent != 0) {
        t.ch(',').fixed(percent, 2);
    }
    if (amount != 0) {
        t.ch(';').fixed(amount, 2);
    }
    return sendDataText(w, cb, value, code, t);
}

} // namespace

// The flag has no effect: the text ends in ",I" whatever its value. OpenRepaymentReceipt treats
// its flag the same way.
int32_t KASALINK_CALL OpenFiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value, uint32_t operatorNumber,
                                        const char* password, uint32_t thirdField, int32_t flag) {
    (void)flag;
    return openReceipt(w, cb, value, 48, operatorNumber, password, thirdField);
}

int32_t KASALINK_CALL OpenRepaymentReceipt(KasaWindow w, ReplyCallback cb, int32_t value, uint32_t operatorNumber,
                                           const char* password, uint32_t thirdField, int32_t flag) {
    (void)flag;
    return openReceipt(w, cb, value, 85, operatorNumber, password, thirdField);
}

int32_t KASALINK_CALL SaleArticle(KasaWindow w, ReplyCallback cb, int32_t value, int32_t sign, int32_t article,
                                  double quantity, double percent, double amount) {
    return sale(w, cb, value, 58, sign, article, quantity, percent, amount);
}

int32_t KASALINK_CALL SaleArticleAndDisplay(KasaWindow w, ReplyCallback cb, int32_t value, int32_t sign,
                                            int32_t article, double quantity, double percent, double amount) {
    return sale(w, cb, value, 52, sign, article, quantity, percent, amount);
}

int32_t KASALINK_CALL SubTotal(KasaWindow w, ReplyCallback cb, int32_t value, int32_t printFlag,
                               int32_t displayFlag, double percent, double amount) {
    if (percent != 0 && amount != 0) {
        return -1;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // The two flags become adjacent digits with no comma between them: print on, display off and
    // percent 5 give "10,5.00", and both on with amount -2.5 give "11;-2.50".
    t.ch(printFlag != 0 ? '1' : '0').ch(displayFlag != 0 ? '1' : '0');
    if (percent != 0) {
        t.ch(',').fixed(percent, 2);
    } else if (amount != 0) {
        t.ch(';').fixed(amount, 2);
    }
    return sendDataText(w, cb, value, 51, t);
}

int32_t KASALINK_CALL Total(KasaWindow w, ReplyCallback cb, int32_t value, const char* text, int32_t mode,
                            double amount) {
    const char letter = static_cast<char>(mode & 0xFF);
    DataText t(linkState().cmdDataBuffer);
    // The letter falls back to 'P' because DataText::ch writes nothing for a zero character, which
    // would leave the amount right after the tab. "Thanks", mode 'N' and 12.5 give "Thanks", a
    // tab, then "N12.50". An amount of 0 is still written, as "0.00".
    t.text(text).ch('\t').ch(letter != '\0' ? letter : 'P').fixed(amount, 2);
    return sendDataText(w, cb, value, 53, t);
}

int32_t KASALINK_CALL PrintFiscalText(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 54, text);
}

int32_t KASALINK_CALL CloseFiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 56, "");
}

int32_t KASALINK_CALL ResetReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 57, "");
}

int32_t KASALINK_CALL OpenNonfiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 38, "");
}

int32_t KASALINK_CALL PrintNonfiscalText(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 42, text);
}

int32_t KASALINK_CALL CloseNonfiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 39, "");
}

int32_t KASALINK_CALL MakeReceiptCopy(KasaWindow w, ReplyCallback cb, int32_t value, int32_t copyChar) {
    DataText t(linkState().cmdDataBuffer);
    // Takes a character code, not a count: '1' sends the digit, while the number 1 sends the byte
    // 0x01. A zero low byte leaves the data text empty.
    t.ch(static_cast<char>(copyChar & 0xFF));
    return sendDataText(w, cb, value, 109, t);
}

int32_t KASALINK_CALL CutReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 45, "");
}

int32_t KASALINK_CALL OpenDrawer(KasaWindow w, ReplyCallback cb, int32_t value, int32_t drawer) {
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // Only values above 4 are written, right-aligned in three places: 5 goes out as two spaces and
    // "5", 120 as "120". For 4 or less, negatives included, the data text stays empty.
    if (drawer > 4) {
        t.decPadded(drawer, 3, ' ');
    }
    return sendDataText(w, cb, value, 106, t);
}

int32_t KASALINK_CALL AdvancePaper(KasaWindow w, ReplyCallback cb, int32_t value, int32_t lines) {
    DataText t(linkState().cmdDataBuffer);
    t.dec(lines);
    return sendDataText(w, cb, value, 44, t);
}

int32_t KASALINK_CALL ServiceInputOutput(KasaWindow w, ReplyCallback cb, int32_t value, double amount) {
    DataText t(linkState().cmdDataBuffer);
    // This is where the setting from SetDecimals takes effect: 100 becomes "100.00" with 2
    // decimals and "100." with 0, since DataText::fixed keeps the point. A negative amount keeps
    // its minus sign.
    t.fixed(amount, linkState().decimals);
    // An exact zero goes out as an empty data text under the same code instead of as "0.00".
    if (amount == 0) {
        return SendCmdAll(w, cb, value, 70, "");
    }
    return sendDataText(w, cb, value, 70, t);
}

int32_t KASALINK_CALL GetReceiptInfo(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 103, "");
}

int32_t KASALINK_CALL GetLastReceipt(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 113, "");
}

int32_t KASALINK_CALL SetDecimals(int32_t decimals) {
    // The upper limit of 3 matters to DataText::fixed, whose digit buffer is sized for at most 3
    // decimals. Sends nothing to the printer. The sale, SubTotal and Total amounts keep their own
    // fixed 2 decimals.
    if (decimals < 0 || decimals > 3) {
        return -1;
    }
    linkState().decimals = decimals;
    return 0;
}

int32_t KASALINK_CALL SetShowAmount(int32_t showAmount) {
    // A refused value leaves the earlier setting in place; an accepted one is only stored, with no
    // command sent.
    if (showAmount != 0 && showAmount != 1) {
        return -1;
    }
    linkState().showAmount = showAmount;
    return 0;
}
