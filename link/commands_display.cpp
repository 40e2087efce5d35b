// The customer display, the sound signal, status and diagnostics.
#include "exchange.h"

int32_t KASALINK_CALL ClearDisplay(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 33, "");
}

// The text goes to SendCmdAll as given, without a DataText step that would turn null into an empty
// text. DisplayTextLL and DisplayFreeText work the same way and differ only in the command code.
int32_t KASALINK_CALL DisplayTextUL(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 47, text);
}

int32_t KASALINK_CALL DisplayTextLL(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 35, text);
}

int32_t KASALINK_CALL DisplayFreeText(KasaWindow w, ReplyCallback cb, int32_t value, const char* text) {
    return SendCmdAll(w, cb, value, 100, text);
}

// No data text goes along, so the caller has no say in the date or time shown.
int32_t KASALINK_CALL DisplayDateTime(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 63, "");
}

int32_t KASALINK_CALL PrinterBeep(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 80, "");
}

int32_t KASALINK_CALL GetStatus(KasaWindow w, ReplyCallback cb, int32_t value, int32_t flag) {
    // Zero picks "W" and every other value "X"; both queries share command code 74.
    return SendCmdAll(w, cb, value, 74, flag != 0 ? "X" : "W");
}

int32_t KASALINK_CALL GetDiagnosticInfo(KasaWindow w, ReplyCallback cb, int32_t value, int32_t flag) {
    // The flag is reduced to one character: 5 and -1 both send "1".
    return SendCmdAll(w, cb, value, 90, flag != 0 ? "1" : "0");
}

int32_t KASALINK_CALL PrintDiagnosticInfo(KasaWindow w, ReplyCallback cb, int32_t value) {
    return SendCmdAll(w, cb, value, 71, "");
}
