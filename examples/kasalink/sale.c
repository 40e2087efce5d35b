/*
 * One sale receipt through kasalink's exports, for a program that drives the
 * printer itself (without kvitor):
 *
 *     kasalink-sale PORT PRICE      e.g. kasalink-sale /dev/ttyUSB0 7.50
 *                                   (on Windows: kasalink-sale 1 7.50, for COM1)
 *
 * An article (number 1, "ПРИКЛАД", tax group А) is programmed at PRICE, a
 * receipt opened, the article sold once, paid in cash and closed. It prints
 * "receipt 0000042 printed" and exits with 0, or says why not and exits
 * with 1 (nothing printed) or 4 (not known: look at the tape).
 *
 * The rule that keeps a receipt from printing twice: a command without a
 * reply (the reply lost, the printer busy or off) may have been carried out,
 * so it is never simply sent again. Before the close, a receipt that is not
 * closed prints nothing fiscal: any failure there cancels it. A close
 * without a reply may have printed the receipt: the printer is asked for
 * its last receipt's number (113), which tells whether it did, and only a
 * receipt still open is closed again.
 */
#include "kasalink.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define CALLBACK_CONVENTION __stdcall
#else
#define CALLBACK_CONVENTION
#endif

/* Bits of StatusWord that say a command did not do what it was sent for:
 * the link's own (wrong check characters, NAK, no reply) and the printer's
 * syntax error (S0.0, bit 0), invalid command (S0.1, bit 1), not allowed now
 * (S1.1, bit 5) and its general error (S0.5, bit 27). */
#define FAILURE_BITS (KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY | 0x00000001u | \
                      0x00000002u | 0x00000020u | 0x08000000u)

/* The last reply, copied: CmdReply belongs to the library until the next command. */
static uint32_t g_status;
static uint8_t g_s2;
static char g_fields[2][96];

static void CALLBACK_CONVENTION on_reply(CmdReply* reply)
{
    g_status = reply->StatusWord;
    g_s2 = reply->StatusBytes[2];
    for (int i = 0; i < 2; ++i) {
        g_fields[i][0] = '\0';
        if (i < reply->FieldCount && reply->Fields[i]) {
            strncpy(g_fields[i], reply->Fields[i], sizeof g_fields[i] - 1);
            g_fields[i][sizeof g_fields[i] - 1] = '\0';
        }
    }
}

/* S2.3: a fiscal receipt is open. */
static int receipt_open(void) { return (g_s2 & 0x08) != 0; }

/* A command's result: 1 when it was sent, answered and not refused. */
static int went(const char* what, int32_t result)
{
    if (result != 0) {
        printf("%s: not sent (the library refused it: %d)\n", what, result);
        return 0;
    }
    if (g_status & FAILURE_BITS) {
        printf("%s: %s (status word %08x)\n", what,
               (g_status & KASALINK_BIT_NO_REPLY) ? "no reply" : "refused", (unsigned)g_status);
        return 0;
    }
    return 1;
}

/* The last fiscal receipt's number (113), or -1 when the printer did not say. */
static long last_receipt(void)
{
    if (!went("last receipt's number", GetLastReceipt(NULL, on_reply, 0)))
        return -1;
    return atol(g_fields[0]);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT PRICE\n", argv[0]);
        return 2;
    }
    const double price = atof(argv[2]);
#if defined(_WIN32)
    const int32_t port = atoi(argv[1]);
#else
    /* Any device path (a USB adapter, fpsim's pseudo-terminal) as port 1. */
    const int32_t port = 1;
    if (SetPortDevice(port, argv[1]) != 0) {
        printf("cannot use %s as the port\n", argv[1]);
        return 2;
    }
#endif
    if (InitFPport(port, 19200) == -1) {
        printf("cannot open the port %s\n", argv[1]);
        return 1;
    }
    SetWinDosPage(1); /* the texts below are in code page 1251 */

    int exit_status = 1;
    const long before = last_receipt();
    /* "ПРИКЛАД" in code page 1251; 0xC0 is tax group А. */
    if (before >= 0 &&
        went("article", ProgrammingArticle(NULL, on_reply, 0, 0xC0, 1, 1, price, "5286",
                                           "\xCF\xD0\xC8\xCA\xCB\xC0\xC4")) &&
        went("open", OpenFiscalReceipt(NULL, on_reply, 0, 1, "5286", 1, 0))) {
        if (went("sale", SaleArticle(NULL, on_reply, 0, 1, 1, 1.0, 0, 0)) &&
            went("payment", Total(NULL, on_reply, 0, "", 'P', 0))) {
            for (int attempt = 0; attempt < 3 && exit_status == 1; ++attempt) {
                if (went("close", CloseFiscalReceipt(NULL, on_reply, 0))) {
                    /* 56 answers "<fiscal receipts>,<its document number>". */
                    printf("receipt %07ld printed\n", atol(g_fields[1]));
                    exit_status = 0;
                    break;
                }
                /* No reply to the close: did it print? Ask; never close blindly again. */
                const long now = last_receipt();
                if (now > before) {
                    printf("the close was not answered, but the printer has printed it: receipt %07ld printed\n", now);
                    exit_status = 0;
                } else if (now < 0) {
                    printf("the printer does not answer: look at its tape before selling again\n");
                    exit_status = 4;
                } else if (!receipt_open()) {
                    printf("the receipt is neither printed nor open: not printed\n");
                    break;
                }
                /* Still open and not printed: the close was not carried out; send it again. */
            }
        }
        if (exit_status == 1) {
            /* Not closed: cancel it, so that nothing of it is left open. */
            went("cancel", ResetReceipt(NULL, on_reply, 0));
            printf("not printed\n");
        }
    }
    CloseFPport();
    return exit_status;
}
