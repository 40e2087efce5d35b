/*
 * kasalink: the link to a Datecs FP-3530T fiscal printer on a serial port.
 *
 * One exported function per printer command. Every command function takes
 * the window handle, the reply callback and the caller's value first, builds
 * the command's data text, exchanges one framed request and reply with the
 * printer and hands the reply over in the library's one CmdReply record:
 * to the callback, or (no callback stored) as a posted window message.
 *
 * Results: -1 when the function refuses (its own argument check, a data text
 * longer than 85 characters or holding a frame control byte 0x01, 0x03, 0x04
 * or 0x05, a command code whose low byte is one of those, or the link not
 * ready): nothing is sent, no reply is delivered, CmdReply keeps its
 * contents. 0 once the reply has been delivered, whatever the printer
 * answered. The printer's verdict is in CmdReply.StatusWord.
 * ProgrammingArticle alone has further negative results. A null text
 * argument counts as an empty text.
 *
 * Damaged replies: a reply whose LEN announces more than 95 data bytes is
 * dropped and delivered like one with wrong check characters (bit 24 alone,
 * empty data, status bytes 0). A reply of more than 20 fields keeps the rest,
 * commas and all, in Fields[19].
 *
 * Which reply is the request's: a frame of another SEQ (a late reply to an
 * earlier request) is passed over and the wait goes on. A sound frame of the
 * request's SEQ but of another command code is the printer's stored reply to
 * an older request of that SEQ: the printer keeps its last SEQ across a
 * restart of the program, and it answers a repeated SEQ with its stored
 * reply without carrying the request out. The library then sends the request
 * once more with the next SEQ (safe: it was not carried out) and delivers
 * that answer; a second such stale reply is delivered as no reply (bit 26,
 * empty data, status bytes 0). SendLast(0) afterwards repeats the second send.
 * A stale reply to an older request of the same command code cannot be told
 * from the answer.
 *
 * The wait for a reply: only SYN on an otherwise quiet line (at least 20 ms
 * after the byte before it, no other byte since the last SYN) and the bytes
 * of a frame of the request's SEQ keep a command waiting. Any other byte
 * (another device on the port, a wrong speed) is dropped and does not hold
 * the command: the wait ends after 50 empty reads of 100 ms in a row or 5 s
 * without a SYN or reply byte, noise or not, and in every case 30 minutes
 * after the request (a printer at work sends SYN for as long as its longest
 * report, a full fiscal-memory report, takes; a line that sends SYN longer
 * is not a printer at work). It ends at once when a reply frame or a NAK is
 * complete.
 *
 * Noise: a lone 0x03 outside a frame is dropped like any other byte there; it
 * ends nothing, so noise on an idle line never passes for an empty reply
 * whose zero status bytes would read as success. On Windows the line's error
 * code is asked (GetLastError, then ClearCommError) only after a ReadFile
 * that failed: a read that succeeded without a byte is silence, whatever
 * code an earlier call left behind.
 *
 * Calling order: InitFPport, any number of commands, CloseFPport.
 * One thread at a time. Nothing is allocated while a command is exchanged;
 * CmdReply and every text it points to belong to the library and stay valid
 * until the next command. Texts passed in need to live only for the call.
 *
 * On 32-bit Windows the exports are stdcall under their plain names and
 * CmdReply has the packed layout checked below. On Linux there are no window
 * messages: a reply without a callback is dropped.
 */
#ifndef KASALINK_H
#define KASALINK_H

#include <stdint.h>

#if defined(_WIN32)
#define KASALINK_CALL __stdcall
#define KASALINK_API
#else
#define KASALINK_CALL
#define KASALINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* StatusWord bits that the link itself sets (one of them alone). */
#define KASALINK_BIT_CHECK_MISMATCH 0x01000000u /* bit 24: wrong check characters */
#define KASALINK_BIT_NAK 0x02000000u            /* bit 25: the printer answered NAK */
#define KASALINK_BIT_NO_REPLY 0x04000000u       /* bit 26: no reply of this request (see the wait above) */

#define KASALINK_REPLY_MESSAGE 4249 /* default number of a posted reply */
#define KASALINK_MAX_DATA_TEXT 85   /* longest data text a request may carry */
#define KASALINK_MAX_FIELDS 20

#pragma pack(push, 1)
/* The reply record. Its byte offsets are part of the interface on Win32:
 * 0 FieldCount, 4 Command, 8 UserValue, 12 StatusWord, 16 Description,
 * 20 SentData, 24 ReplyText, 28 Fields[20], 108 StatusBytes[6]. */
typedef struct CmdReply {
    int32_t FieldCount;      /* entries of Fields in use (at most 20); 0 for empty data */
    int32_t Command;         /* command code of the request */
    int32_t UserValue;       /* the caller's value, unchanged */
    uint32_t StatusWord;     /* printer status bits 0-23, 27, 28; link bits 24-26 */
    const char* Description; /* CmdDescription(Command) */
    const char* SentData;    /* the request's data text as the caller gave it */
    const char* ReplyText;   /* the whole reply data, before splitting */
    const char* Fields[KASALINK_MAX_FIELDS]; /* comma-separated reply fields */
    uint8_t StatusBytes[6];  /* S0..S5 of the reply, bit 7 cleared */
} CmdReply;
#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64) && defined(__cplusplus)
static_assert(sizeof(void*) == 4, "CmdReply layout needs 32-bit pointers");
static_assert(__builtin_offsetof(CmdReply, Description) == 16, "CmdReply layout");
static_assert(__builtin_offsetof(CmdReply, Fields) == 28, "CmdReply layout");
static_assert(__builtin_offsetof(CmdReply, StatusBytes) == 108, "CmdReply layout");
static_assert(sizeof(CmdReply) == 114, "CmdReply layout");
#endif

typedef void(KASALINK_CALL* ReplyCallback)(CmdReply* reply);
typedef void* KasaWindow; /* HWND on Windows; 0 posts to the calling thread */

/* ---- Link lifetime ---------------------------------------------------- */
/* Opens port n ("\\.\COMn"; on Linux /dev/ttyS(n-1) or the SetPortDevice
 * mapping) at 19200 8N1 whatever the speed says, exclusively: a second open
 * fails. Returns the handle, or -1. Called again before CloseFPport, it
 * closes the earlier handle first. */
KASALINK_API int32_t KASALINK_CALL InitFPport(int32_t port, int32_t speed);
/* Flushes, purges and closes the port: nonzero on success, 0 on failure
 * (also when no port is open). Commands sent afterwards, before the next
 * InitFPport, complete at once with the no-reply bit. */
KASALINK_API int32_t KASALINK_CALL CloseFPport(void);
/* The stored port handle: 0 before the first InitFPport, -1 after a failed one. */
KASALINK_API int32_t KASALINK_CALL GetRSId(void);
/* The SEQ byte (0x20 to 0x7E) of the last request frame sent, as the
 * printer saw it: a repeat with SendLast(0) sent the same, a fresh send the
 * next; 0 before the first. For a caller's record of what reached the
 * printer (kvitor's trace). An addition: no earlier caller needs it. */
KASALINK_API int32_t KASALINK_CALL GetLastSeq(void);
/* Maps port number n to a device path (a USB adapter, a /dev/serial/by-id
 * link, a pseudo-terminal; on Windows any device name). An empty or null
 * path removes the mapping. Returns 0, or -1 for a bad port or a path too long
 * (on Linux ports 1 to 64 and paths of up to 127 characters). */
KASALINK_API int32_t KASALINK_CALL SetPortDevice(int32_t port, const char* path);

/* ---- Exchange ----------------------------------------------------------- */
/* window 0: SendCmdCbk(callback, ...); otherwise SendCmdMsg(window, ...). */
KASALINK_API int32_t KASALINK_CALL SendCmdAll(KasaWindow window, ReplyCallback callback, int32_t value,
                                              int32_t code, const char* data);
/* Exchanges one command; the reply is posted (message MessageNum, wParam the
 * code, lParam the record) unless a callback above 0xFFFF is stored. */
KASALINK_API int32_t KASALINK_CALL SendCmdMsg(KasaWindow window, int32_t value, int32_t code, const char* data);
/* Stores the callback (0xFFFF or below counts as none), then SendCmdMsg(0, ...). */
KASALINK_API int32_t KASALINK_CALL SendCmdCbk(ReplyCallback callback, int32_t value, int32_t code,
                                              const char* data);
/* Repeats the last accepted command: flag 0 with the same SEQ (the printer
 * answers again without executing twice), any other flag with the next SEQ.
 * -1 before any command has been accepted. */
KASALINK_API int32_t KASALINK_CALL SendLast(int32_t flag);
KASALINK_API int32_t KASALINK_CALL SetMessageNum(int32_t number);
/* 1 (at load): texts pass unchanged; 0: Cyrillic through the printer's DOS table. */
KASALINK_API int32_t KASALINK_CALL SetWinDosPage(int32_t flag);
KASALINK_API int32_t KASALINK_CALL GetWinDosPage(void);
/* Description of a command code (Windows-1251), "Неверная команда" if none. */
KASALINK_API const char* KASALINK_CALL CmdDescription(int32_t code);

/* ---- Receipt commands --------------------------------------------------- */
/* 48: "%05lu,%s,%05lu,I" of operator, password, third field; flag unused. */
KASALINK_API int32_t KASALINK_CALL OpenFiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value,
                                                     uint32_t operatorNumber, const char* password,
                                                     uint32_t thirdField, int32_t flag);
/* 85: as OpenFiscalReceipt, a refund receipt. */
KASALINK_API int32_t KASALINK_CALL OpenRepaymentReceipt(KasaWindow w, ReplyCallback cb, int32_t value,
                                                        uint32_t operatorNumber, const char* password,
                                                        uint32_t thirdField, int32_t flag);
/* 58: [-]article[*qty %.3f][,percent %.2f | ;amount %.2f]; "-" when sign's low
 * byte is 0. Refused: percent and amount both set, qty < 0, |percent| > 99.99. */
KASALINK_API int32_t KASALINK_CALL SaleArticle(KasaWindow w, ReplyCallback cb, int32_t value, int32_t sign,
                                               int32_t article, double quantity, double percent, double amount);
/* 52: as SaleArticle, and shown on the customer display. */
KASALINK_API int32_t KASALINK_CALL SaleArticleAndDisplay(KasaWindow w, ReplyCallback cb, int32_t value,
                                                         int32_t sign, int32_t article, double quantity,
                                                         double percent, double amount);
/* 51: two flag digits, then ",percent" or ";amount" (not both). */
KASALINK_API int32_t KASALINK_CALL SubTotal(KasaWindow w, ReplyCallback cb, int32_t value, int32_t printFlag,
                                            int32_t displayFlag, double percent, double amount);
/* 53: text, TAB, mode letter (P when 0), amount %.2f. */
KASALINK_API int32_t KASALINK_CALL Total(KasaWindow w, ReplyCallback cb, int32_t value, const char* text,
                                         int32_t mode, double amount);
KASALINK_API int32_t KASALINK_CALL PrintFiscalText(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   const char* text); /* 54 */
KASALINK_API int32_t KASALINK_CALL CloseFiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value); /* 56 */
KASALINK_API int32_t KASALINK_CALL ResetReceipt(KasaWindow w, ReplyCallback cb, int32_t value);       /* 57 */
KASALINK_API int32_t KASALINK_CALL OpenNonfiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value); /* 38 */
KASALINK_API int32_t KASALINK_CALL PrintNonfiscalText(KasaWindow w, ReplyCallback cb, int32_t value,
                                                      const char* text); /* 42 */
KASALINK_API int32_t KASALINK_CALL CloseNonfiscalReceipt(KasaWindow w, ReplyCallback cb, int32_t value); /* 39 */
KASALINK_API int32_t KASALINK_CALL MakeReceiptCopy(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   int32_t copyChar); /* 109: the one character */
KASALINK_API int32_t KASALINK_CALL CutReceipt(KasaWindow w, ReplyCallback cb, int32_t value); /* 45 */
/* 106: empty for drawer <= 4, else "%3d". */
KASALINK_API int32_t KASALINK_CALL OpenDrawer(KasaWindow w, ReplyCallback cb, int32_t value, int32_t drawer);
KASALINK_API int32_t KASALINK_CALL AdvancePaper(KasaWindow w, ReplyCallback cb, int32_t value,
                                                int32_t lines); /* 44: "%d" */
/* 70: amount with Decimals digits (positive cash in, negative out); 0 sends empty data. */
KASALINK_API int32_t KASALINK_CALL ServiceInputOutput(KasaWindow w, ReplyCallback cb, int32_t value, double amount);
KASALINK_API int32_t KASALINK_CALL GetReceiptInfo(KasaWindow w, ReplyCallback cb, int32_t value); /* 103 */
KASALINK_API int32_t KASALINK_CALL GetLastReceipt(KasaWindow w, ReplyCallback cb, int32_t value); /* 113 */
KASALINK_API int32_t KASALINK_CALL SetDecimals(int32_t decimals);     /* 0..3, else -1 */
KASALINK_API int32_t KASALINK_CALL SetShowAmount(int32_t showAmount); /* 0 or 1, else -1 */

/* ---- Reports, closures and fiscal memory -------------------------------- */
/* 69: "password,kind": kind '2' X report, '0' Z report. */
KASALINK_API int32_t KASALINK_CALL FiscalClosure(KasaWindow w, ReplyCallback cb, int32_t value,
                                                 const char* password, int32_t kind);
/* 79: "password,first,last", short periodical report by dates. */
KASALINK_API int32_t KASALINK_CALL PrintReportByDate(KasaWindow w, ReplyCallback cb, int32_t value,
                                                     const char* password, const char* firstDate,
                                                     const char* lastDate);
/* 94: "%s,%6s,%6s", full periodical report by dates. */
KASALINK_API int32_t KASALINK_CALL PrintFiscalMemoryByDate(KasaWindow w, ReplyCallback cb, int32_t value,
                                                           const char* password, const char* firstDate,
                                                           const char* lastDate);
/* 95: "%s,%04d,%04d", short periodical report by closure numbers. */
KASALINK_API int32_t KASALINK_CALL PrintReportByNum(KasaWindow w, ReplyCallback cb, int32_t value,
                                                    const char* password, int32_t first, int32_t last);
/* 73: "%s,%04d,%04d", full periodical report by closure numbers. */
KASALINK_API int32_t KASALINK_CALL PrintFiscalMemoryByNum(KasaWindow w, ReplyCallback cb, int32_t value,
                                                          const char* password, int32_t first, int32_t last);
/* 111: "password,kind", kind 'S', 'P' or 'G' only. */
KASALINK_API int32_t KASALINK_CALL ArticulsReport(KasaWindow w, ReplyCallback cb, int32_t value,
                                                  const char* password, int32_t kind);
KASALINK_API int32_t KASALINK_CALL OperatorsReport(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   const char* text); /* 105 */
/* 50: "%s,%s,%s" of the three texts. */
KASALINK_API int32_t KASALINK_CALL GetTaxRates(KasaWindow w, ReplyCallback cb, int32_t value, const char* first,
                                               const char* second, const char* third);
KASALINK_API int32_t KASALINK_CALL GetLastTaxRates(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   const char* text); /* 50 */
/* 64: "0" or "1"; other selectors -1. */
KASALINK_API int32_t KASALINK_CALL LastFiscalClosure(KasaWindow w, ReplyCallback cb, int32_t value,
                                                     int32_t selector);
KASALINK_API int32_t KASALINK_CALL FiscalMemoryLookup(KasaWindow w, ReplyCallback cb, int32_t value,
                                                      int32_t record); /* 66: "%04d" */
/* 65: "0".."3"; other kinds -1. */
KASALINK_API int32_t KASALINK_CALL GetCurrentTaxes(KasaWindow w, ReplyCallback cb, int32_t value, int32_t kind);
KASALINK_API int32_t KASALINK_CALL GetCurrentSums(KasaWindow w, ReplyCallback cb, int32_t value);  /* 67 */
KASALINK_API int32_t KASALINK_CALL GetFreeClosures(KasaWindow w, ReplyCallback cb, int32_t value); /* 68 */
KASALINK_API int32_t KASALINK_CALL DayInfo(KasaWindow w, ReplyCallback cb, int32_t value);         /* 110 */
/* 76: "T" when flag is nonzero, else empty. */
KASALINK_API int32_t KASALINK_CALL GetFiscalClosureStatus(KasaWindow w, ReplyCallback cb, int32_t value,
                                                          int32_t flag);

/* ---- Device programming ------------------------------------------------- */
KASALINK_API int32_t KASALINK_CALL SetDateTime(KasaWindow w, ReplyCallback cb, int32_t value, const char* date,
                                               const char* time); /* 61: "date time" */
KASALINK_API int32_t KASALINK_CALL GetDateTime(KasaWindow w, ReplyCallback cb, int32_t value); /* 62 */
/* 43: selector '0'..'7' (line) or 'C','L','J','I' (option), then the text. */
KASALINK_API int32_t KASALINK_CALL SetHeaderFooter(KasaWindow w, ReplyCallback cb, int32_t value, int32_t line,
                                                   const char* text);
/* 98: "%s,1" or "%s,0"; other types -1. */
KASALINK_API int32_t KASALINK_CALL SetTaxNumber(KasaWindow w, ReplyCallback cb, int32_t value,
                                                const char* taxNumber, int32_t type);
KASALINK_API int32_t KASALINK_CALL GetTaxNumber(KasaWindow w, ReplyCallback cb, int32_t value); /* 99 */
KASALINK_API int32_t KASALINK_CALL SetTaxType(KasaWindow w, ReplyCallback cb, int32_t value,
                                              int32_t mode); /* 84: "1"/"0" */
KASALINK_API int32_t KASALINK_CALL GetCurrentTaxRates(KasaWindow w, ReplyCallback cb, int32_t value); /* 97 */
/* 83: "mult,dec,currency ,r1,r2,r3,r4" with rates "%4.2f". */
KASALINK_API int32_t KASALINK_CALL SetMulDecCurRF(KasaWindow w, ReplyCallback cb, int32_t value,
                                                  const char* multiplier, int32_t decimals, const char* currency,
                                                  double rate1, double rate2, double rate3, double rate4);
KASALINK_API int32_t KASALINK_CALL GetMulDecCurRF(KasaWindow w, ReplyCallback cb, int32_t value); /* 83 */
/* 72: "first,second" or "first,second,third,type"; type 0 or 1 with a third text. */
KASALINK_API int32_t KASALINK_CALL Fiscalise(KasaWindow w, ReplyCallback cb, int32_t value, const char* first,
                                             const char* second, const char* third, int32_t type);
KASALINK_API int32_t KASALINK_CALL SetCountrySerial(KasaWindow w, ReplyCallback cb, int32_t value, int32_t country,
                                                    const char* serial); /* 91: "%d,%s" */
KASALINK_API int32_t KASALINK_CALL SetFiscalNumber(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   const char* fiscalNumber); /* 92 */
KASALINK_API int32_t KASALINK_CALL ProgramTestArea(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   int32_t flag); /* 89: "T" or " " */
KASALINK_API int32_t KASALINK_CALL GetOperatorInfo(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   int32_t operatorNumber); /* 112 */
KASALINK_API int32_t KASALINK_CALL SetOperatorPassword(KasaWindow w, ReplyCallback cb, int32_t value,
                                                       int32_t operatorNumber, const char* first,
                                                       const char* second); /* 101 */
KASALINK_API int32_t KASALINK_CALL SetOperatorName(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   int32_t operatorNumber, const char* first,
                                                   const char* second); /* 102 */
/* 119 and 104: "%d,%s", operator 1..15 only. */
KASALINK_API int32_t KASALINK_CALL ClearOperatorPassword(KasaWindow w, ReplyCallback cb, int32_t value,
                                                         int32_t operatorNumber, const char* text);
KASALINK_API int32_t KASALINK_CALL OperatorDataNull(KasaWindow w, ReplyCallback cb, int32_t value,
                                                    int32_t operatorNumber, const char* text);
/* 107 "P<tax>article,group,price,password,name". Refused: article <= 0 (-1),
 * tax group not 0xC0..0xC4 (-2), group outside 0..99 (-3), price <= 0 (-4). */
KASALINK_API int32_t KASALINK_CALL ProgrammingArticle(KasaWindow w, ReplyCallback cb, int32_t value,
                                                      int32_t taxGroup, int32_t article, int32_t group,
                                                      double price, const char* password, const char* name);
/* 107 "Carticle,price,password"; article <= 0 refused. */
KASALINK_API int32_t KASALINK_CALL ChangeArticlePrice(KasaWindow w, ReplyCallback cb, int32_t value,
                                                      int32_t article, double price, const char* password);
/* 107 "DA,password" for article 0, "Darticle,password" above; below 0 refused. */
KASALINK_API int32_t KASALINK_CALL DeleteArticle(KasaWindow w, ReplyCallback cb, int32_t value, int32_t article,
                                                 const char* password);
KASALINK_API int32_t KASALINK_CALL GetArticleInfo(KasaWindow w, ReplyCallback cb, int32_t value,
                                                  int32_t article); /* 107 "R%d" */
KASALINK_API int32_t KASALINK_CALL GetCommonArticleInfo(KasaWindow w, ReplyCallback cb, int32_t value); /* "I" */
KASALINK_API int32_t KASALINK_CALL GetFirstArticleNum(KasaWindow w, ReplyCallback cb, int32_t value);   /* "F" */
KASALINK_API int32_t KASALINK_CALL GetNextArticleNum(KasaWindow w, ReplyCallback cb, int32_t value);    /* "N" */
KASALINK_API int32_t KASALINK_CALL GetFirstFreeArticleNum(KasaWindow w, ReplyCallback cb, int32_t value); /* "X" */

/* ---- Display, diagnostics and status ------------------------------------ */
KASALINK_API int32_t KASALINK_CALL ClearDisplay(KasaWindow w, ReplyCallback cb, int32_t value); /* 33 */
KASALINK_API int32_t KASALINK_CALL DisplayTextUL(KasaWindow w, ReplyCallback cb, int32_t value,
                                                 const char* text); /* 47, upper line */
KASALINK_API int32_t KASALINK_CALL DisplayTextLL(KasaWindow w, ReplyCallback cb, int32_t value,
                                                 const char* text); /* 35, lower line */
KASALINK_API int32_t KASALINK_CALL DisplayFreeText(KasaWindow w, ReplyCallback cb, int32_t value,
                                                   const char* text); /* 100 */
KASALINK_API int32_t KASALINK_CALL DisplayDateTime(KasaWindow w, ReplyCallback cb, int32_t value); /* 63 */
KASALINK_API int32_t KASALINK_CALL PrinterBeep(KasaWindow w, ReplyCallback cb, int32_t value);     /* 80 */
KASALINK_API int32_t KASALINK_CALL GetStatus(KasaWindow w, ReplyCallback cb, int32_t value,
                                             int32_t flag); /* 74: "X" or "W" for 0 */
KASALINK_API int32_t KASALINK_CALL GetDiagnosticInfo(KasaWindow w, ReplyCallback cb, int32_t value,
                                                     int32_t flag); /* 90: "1" or "0" */
KASALINK_API int32_t KASALINK_CALL PrintDiagnosticInfo(KasaWindow w, ReplyCallback cb, int32_t value); /* 71 */

#ifdef __cplusplus
}
#endif

#endif /* KASALINK_H */
