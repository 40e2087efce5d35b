// Jobs as a sales program writes them, and what each one asks of the printer.
//
// A SoakJob is built from a seeded generator (the same seed gives the same
// jobs), written as the data file text that kvitor reads, and kept so that
// the checker can compare the printer's events with what the job asked for.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace soak {

struct JobArticle {
    int number = 0;        // article number in the printer, unique within a job
    int taxGroup = 0;      // 0..3 for А, Б, В, Г; one for each number
    std::string name;      // as written to the file (code page of the job); one for each number
    double quantity = 1;   // up to 3 decimals
    double price = 0;      // 2 decimals
    bool amountDiscount = false; // field 6: 0 percentage, 1 amount
    double discount = 0;   // field 7: negative discount, positive surcharge
};

struct JobPayment {
    char kind = 'P';      // D, C, N or P
    std::string text;     // ASCII capitals
    double amount = 0;    // 0 pays what is left
};

struct SoakJob {
    int index = 0;
    // A receipt (sale or refund) when articles is not empty.
    bool refund = false;
    std::vector<JobArticle> articles;
    bool subtotal = false;
    bool subtotalPrint = false;
    bool subtotalShow = false;
    double subtotalValue = 0; // S field 4
    bool subtotalAmount = false; // S field 5: 0 percentage
    std::vector<JobPayment> payments; // in the order of the file's lines
    int copies = 0;      // 0 none, 1 or 2 (C line)
    bool drawer = false; // E line
    std::vector<std::string> displayTexts; // D lines, ASCII
    // Service lines: 'X' X report, 'N' zero receipt, 'F' cancel an open
    // receipt, 'O' cash in or out of cashAmount.
    std::vector<char> service;
    double cashAmount = 0;

    bool isReceipt() const { return !articles.empty(); }
    // The data file, lines ending in CR LF.
    std::string fileText() const;
    // A one-line summary for reports.
    std::string summary() const;
};

// The data texts the printer link sends for the job's sales, subtotal and
// payments (numbers as the printer's commands carry them).
std::string saleDataText(const JobArticle& a);
std::string subtotalDataText(const SoakJob& job);
std::string priceText(double value); // "%.2f"

class JobGenerator {
public:
    explicit JobGenerator(std::uint64_t seed) : rng_(seed) {}
    // A varied job: sale and refund receipts of 1 to 30 articles with
    // discounts and surcharges, one to four payment kinds, copies, drawer,
    // display lines, and service jobs (X, N, F and O lines).
    SoakJob next(int index);
    // A plain sale receipt of a few articles paid in cash, for load runs.
    SoakJob clean(int index);

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    JobArticle article(int number);
    std::mt19937_64 rng_;
    double cashInDrawer_ = 0;
};

} // namespace soak
