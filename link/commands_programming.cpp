// Device programming: date and time, header and footer, taxes and currency,
// fiscalisation and identity, operators, and the table of articles.
#include "exchange.h"
#include "link_state.h"

using namespace kasalink;

namespace {

// The article functions below all send this one code. The first letter of the data text picks the
// operation: P, C, D and R have fields after them, while I, F, N and X stand alone.
constexpr int32_t kArticles = 107;

// Tests for null first, since text[0] may be read only through a real pointer.
bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// "%d,%s,%s" of an operator number and two texts.
int32_t operatorTexts(KasaWindow w, ReplyCallback cb, int32_t value, int32_t code, int32_t operatorNumber,
                      const char* first, const char* second) {
    // The DataText constructor empties cmdDataBuffer at once, so whatever an earlier command left
    // there is lost, and neither text may point into that buffer. The operator number is not
    // limited here, unlike in operatorText. Operator 3 with "1111" and "2222" gives "3,1111,2222".
    DataText t(linkState().cmdDataBuffer);
    t.dec(operatorNumber).ch(',').text(first).ch(',').text(second);
    return sendDataText(w, cb, value, code, t);
}

// "%d,%s" for operators 1 to 15 only.
int32_t operatorText(KasaWindow w, ReplyCallback cb, int32_t value, int32_t code, int32_t operatorNumber,
                     const char* text) {
    if (operatorNumber < 1 || operatorNumber > 15) {
        return -1;
    }
    // A local buffer leaves linkState().cmdDataBuffer as it was, but it ends with this function,
    // so nothing may keep a pointer to the text after the return. It must hold at least
    // kMaxDataText characters and the closing zero.
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    t.dec(operatorNumber).ch(',').text(text);
    return sendDataText(w, cb, value, code, t);
}

} // namespace

int32_t KASALINK_CALL SetDateTime(KasaWindow w, ReplyCallback cb, int32_t value, const char* date,
                                  const char* time) {
    DataText t(linkState().cmdDataBuffer);
    // Neither part is checked or reformatted. A null part counts as empty, so the space is written
    // even when both are missing.
    t.text(date).ch(' ').text(time);
    return sendDataText(w, cb, value, 61, t);
}

int32_t KASALINK_CALL GetDateTime(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 62, "");
}

int32_t KASALINK_CALL SetHeaderFooter(KasaWindow w, ReplyCallback cb, int32_t value, int32_t line,
                                      const char* text) {
    char selector = 0;
    // Numbers 0 to 7 become the digits '0' to '7', while print options arrive as character codes
    // ('C' is 67), so the two ranges cannot collide. A digit given as a character, such as '3'
    // (51), is refused with -1.
    if (line >= 0 && line <= 7) {
        selector = static_cast<char>('0' + line); // a header or footer line
    } else if (line == 'C' || line == 'L' || line == 'J' || line == 'I') {
        selector = static_cast<char>(line); // a print option
    } else {
        return -1;
    }
    DataText t(linkState().cmdDataBuffer);
    t.ch(selector).text(text);
    return sendDataText(w, cb, value, 43, t);
}

int32_t KASALINK_CALL SetTaxNumber(KasaWindow w, ReplyCallback cb, int32_t value, const char* taxNumber,
                                   int32_t type) {
    if (type != 0 && type != 1) {
        return -1;
    }
    DataText t(linkState().cmdDataBuffer);
    // The check above leaves only 0 and 1 for the type: "123456" with type 1 gives "123456,1".
    t.text(taxNumber).text(type == 1 ? ",1" : ",0");
    return sendDataText(w, cb, value, 98, t);
}

int32_t KASALINK_CALL GetTaxNumber(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 99, "");
}

int32_t KASALINK_CALL SetTaxType(KasaWindow w, ReplyCallback cb, int32_t value, int32_t mode) {
    if (mode != 0 && mode != 1) {
        return -1;
    }
    return SendCmdAll(w, cb, value, 84, mode == 1 ? "1" : "0");
}

int32_t KASALINK_CALL GetCurrentTaxRates(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 97, "");
}

int32_t KASALINK_CALL SetMulDecCurRF(KasaWindow w, ReplyCallback cb, int32_t value, const char* multiplier,
                                     int32_t decimals, const char* currency, double rate1, double rate2,
                                     double rate3, double rate4) {
    DataText t(linkState().cmdDataBuffer);
    // The currency is followed by a space and then the comma. Multiplier "1", 2 decimals, "UAH"
    // and rates 20, 7, 0, 0 give "1,2,UAH ,20.00,7.00,0.00,0.00". Width 4 adds no padding to a
    // finite rate, because even "0.00" is four characters long.
    t.text(multiplier).ch(',').dec(decimals).ch(',').text(currency).text(" ,");
    t.fixed(rate1, 2, 4).ch(',').fixed(rate2, 2, 4).ch(',').fixed(rate3, 2, 4).ch(',').fixed(rate4, 2, 4);
    return sendDataText(w, cb, value, 83, t);
}

int32_t KASALINK_CALL GetMulDecCurRF(KasaWindow w, ReplyCallback cb, int32_t value) {
    // Shares its code with SetMulDecCurRF; the empty data text is what tells the query from the
    // setting.
    return SendCmdAll(w, cb, value, 83, "");
}

int32_t KASALINK_CALL Fiscalise(KasaWindow w, ReplyCallback cb, int32_t value, const char* first,
                                const char* second, const char* third, int32_t type) {
    DataText t(linkState().cmdDataBuffer);
    t.text(first).ch(',').text(second);
    // With a null or empty third text the command has two fields and type is not looked at, so a
    // bad type passes. Otherwise both are added: "a", "b", "c" and type 1 give "a,b,c,1". A
    // refusal here sends nothing, but cmdDataBuffer already holds the first two fields.
    if (!isEmpty(third)) {
        if (type != 0 && type != 1) {
            return -1;
        }
        t.ch(',').text(third).ch(',').ch(type == 1 ? '1' : '0');
    }
    return sendDataText(w, cb, value, 72, t);
}

int32_t KASALINK_CALL SetCountrySerial(KasaWindow w, ReplyCallback cb, int32_t value, int32_t country,
                                       const char* serial) {
    DataText t(linkState().cmdDataBuffer);
    t.dec(country).ch(',').text(serial);
    return sendDataText(w, cb, value, 91, t);
}

int32_t KASALINK_CALL SetFiscalNumber(KasaWindow w, ReplyCallback cb, int32_t value, const char* fiscalNumber) {
    DataText t(linkState().cmdDataBuffer);
    t.text(fiscalNumber);
    return sendDataText(w, cb, value, 92, t);
}

int32_t KASALINK_CALL ProgramTestArea(KasaWindow w, ReplyCallback cb, int32_t value, int32_t flag) {
    // Zero sends a single space, not an empty data text.
    return SendCmdAll(w, cb, value, 89, flag != 0 ? "T" : " ");
}

int32_t KASALINK_CALL GetOperatorInfo(KasaWindow w, ReplyCallback cb, int32_t value, int32_t operatorNumber) {
    DataText t(linkState().cmdDataBuffer);
    t.dec(operatorNumber);
    return sendDataText(w, cb, value, 112, t);
}

int32_t KASALINK_CALL SetOperatorPassword(KasaWindow w, ReplyCallback cb, int32_t value, int32_t operatorNumber,
                                          const char* first, const char* second) {
    return operatorTexts(w, cb, value, 101, operatorNumber, first, second);
}

int32_t KASALINK_CALL SetOperatorName(KasaWindow w, ReplyCallback cb, int32_t value, int32_t operatorNumber,
                                      const char* first, const char* second) {
    return operatorTexts(w, cb, value, 102, operatorNumber, first, second);
}

int32_t KASALINK_CALL ClearOperatorPassword(KasaWindow w, ReplyCallback cb, int32_t value, int32_t operatorNumber,
                                            const char* text) {
    return operatorText(w, cb, value, 119, operatorNumber, text);
}

int32_t KASALINK_CALL OperatorDataNull(KasaWindow w, ReplyCallback cb, int32_t value, int32_t operatorNumber,
                                       const char* text) {
    return operatorText(w, cb, value, 104, operatorNumber, text);
}

// Each check has its own negative result, and the first failure wins: -1 for the article, -2 for
// the tax group, -3 for the group, -4 for the price. Keep the numbers apart, as they tell the
// caller which argument was refused.
int32_t KASALINK_CALL ProgrammingArticle(KasaWindow w, ReplyCallback cb, int32_t value, int32_t taxGroup,
                                         int32_t article, int32_t group, double price, const char* password,
                                         const char* name) {
    if (article <= 0) {
        return -1;
    }
    // Keeps the low byte because a Windows-1251 letter held in a signed char arrives negative: А
    // comes in as -64, and -64 & 0xFF is 0xC0. Higher bits of taxGroup are ignored.
    const auto tax = static_cast<unsigned char>(taxGroup & 0xFF);
    if (tax < 0xC0 || tax > 0xC4) { // А, Б, В, Г, Д in Windows-1251
        return -2;
    }
    if (group < 0 || group > 99) {
        return -3;
    }
    if (price <= 0) {
        return -4;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // The tax letter joins the article number without a comma: tax group А, article 7, group 1,
    // price 12.5, password "0000" and name "Bread" give "PА7,1,12.50,0000,Bread".
    t.ch('P').ch(static_cast<char>(tax)).dec(article).ch(',').dec(group).ch(',').fixed(price, 2);
    t.ch(',').text(password).ch(',').text(name);
    return sendDataText(w, cb, value, kArticles, t);
}

int32_t KASALINK_CALL ChangeArticlePrice(KasaWindow w, ReplyCallback cb, int32_t value, int32_t article,
                                         double price, const char* password) {
    if (article <= 0) {
        return -1;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // Article 7 at 3.5 with password "0000" gives "C7,3.50,0000".
    t.ch('C').dec(article).ch(',').fixed(price, 2).ch(',').text(password);
    return sendDataText(w, cb, value, kArticles, t);
}

int32_t KASALINK_CALL DeleteArticle(KasaWindow w, ReplyCallback cb, int32_t value, int32_t article,
                                    const char* password) {
    if (article < 0) {
        return -1;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    // Zero is a request to delete every article, not a missing number, so a caller must not pass 0
    // for "none". With password "0000" it gives "DA,0000", while article 7 gives "D7,0000".
    if (article == 0) {
        t.text("DA,"); // all articles
    } else {
        t.ch('D').dec(article).ch(',');
    }
    t.text(password);
    return sendDataText(w, cb, value, kArticles, t);
}

int32_t KASALINK_CALL GetArticleInfo(KasaWindow w, ReplyCallback cb, int32_t value, int32_t article) {
    // Zero passes and sends "R0"; only negative numbers are refused.
    if (article < 0) {
        return -1;
    }
    char buffer[kCmdDataBufferSize];
    DataText t(buffer);
    t.ch('R').dec(article);
    return sendDataText(w, cb, value, kArticles, t);
}

int32_t KASALINK_CALL GetCommonArticleInfo(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, kArticles, "I");
}

int32_t KASALINK_CALL GetFirstArticleNum(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, kArticles, "F");
}

// The request carries no article number, so the caller cannot name the article to go on from.
int32_t KASALINK_CALL GetNextArticleNum(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, kArticles, "N");
}

int32_t KASALINK_CALL GetFirstFreeArticleNum(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, kArticles, "X");
}
