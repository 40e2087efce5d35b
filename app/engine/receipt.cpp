// The fiscal receipt of a job: its articles looked up and programmed, sold,
// the subtotal, the payments and the closing; then the copy, the drawer and
// the last receipt the job asks for.
#include "engine_internal.h"

#include <cmath>

namespace kvitor::engine_internal {
namespace {

const char* const kSeparatorLine = "----------------------------------"; // 34 dashes
constexpr std::int32_t kOperator = 1;
constexpr std::uint32_t kThirdField = 1;
constexpr std::int32_t kPlainSale = -1; // a low byte other than 0: no minus sign

bool ReceiptOpen(int bit) { return Program.StatusBits[2][static_cast<std::size_t>(bit)] == 1; }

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

// A discount of kind 0 is a percentage; of any other kind, an amount.
struct Discount {
    double percent;
    double amount;
};

Discount DiscountOf(double kind, double value) {
    const bool percent = kind == 0;
    return {percent ? value : 0.0, percent ? 0.0 : value};
}

// Every article of the job as the printer must know it: one the printer does
// not know yet is programmed, then its price is set to the job's.
void ProgramArticles(const Job& job) {
    ProgramState& s = Program;
    const std::string& pwd = s.OperatorPassword;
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
}

void SellArticles(const Job& job) {
    ProgramState& s = Program;
    for (int p : job.articlePositions) {
        const Discount discount = DiscountOf(s.ItemDiscountKinds[p], s.ItemDiscounts[p]);
        Send([&] {
            SaleArticleAndDisplay(nullptr, Cb(), 0, kPlainSale, s.ItemArticles[p], s.ItemQuantities[p],
                                  discount.percent, discount.amount);
        });
        GetStatus0();
    }
}

void PrintSubtotal(const Job& job) {
    ProgramState& s = Program;
    if (job.subtotalWanted) {
        const int sp = job.subtotalPosition;
        if (s.ItemPrices[sp] != 0) {
            Send([] { PrintFiscalText(nullptr, Cb(), 0, kSeparatorLine); });
            GetStatus0();
        }
        const Discount discount = DiscountOf(s.ItemDiscountKinds[sp], s.ItemPrices[sp]);
        Send([&] {
            SubTotal(nullptr, Cb(), 0, job.subtotalPrint, job.subtotalShow, discount.percent, discount.amount);
        });
        GetStatus0();
    } else {
        Send([] { SubTotal(nullptr, Cb(), 0, 0, 0, 0.0, 0.0); });
        GetStatus0();
    }
}

void Pay(const Job& job) {
    ProgramState& s = Program;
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
}

} // namespace

void ClearOpenReceipts(bool statusAfterReset) {
    GetStatus0();
    if (ReceiptOpen(5)) {
        Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); });
        GetStatus0();
    }
    if (ReceiptOpen(3)) ClearOpenFiscalReceipt(statusAfterReset);
}

void PrintReceipt(const Job& job) {
    ProgramState& s = Program;
    const std::string& pwd = s.OperatorPassword;
    {
        LinkGroup link;
        ClearOpenReceipts(false);

        s.PosCount = static_cast<std::int32_t>(job.articlePositions.size());
        ProgramArticles(job);

        if (job.saleMarker)
            Send([&] { OpenFiscalReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); });
        else
            Send([&] { OpenRepaymentReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); });
        GetStatus0();

        SellArticles(job);
        PrintSubtotal(job);
        Pay(job);

        Send([] { CloseFiscalReceipt(nullptr, Cb(), 0); });
        GetStatus0();
    }
    s.PosCount = 0;
    s.SaleLinesSeen = false;
}

void RunAfterReceiptRequests(const Job& job) {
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

} // namespace kvitor::engine_internal
