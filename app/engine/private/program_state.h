// The program state that the job engine and the application shell share.
// It lives in one program-wide instance, `Program`, because the printer's
// reply callback gets nothing but the reply record and must still reach it.
// Everything runs on the GUI thread; nothing here is locked.
#pragma once

#include "engine_host.h"
#include "kasalink.h"

#include <array>
#include <cstdint>
#include <string>

namespace kvitor {

// Positions of a job, 1 to 1000: the sales program's positioned lines (G, V,
// S, I, O) take them in the order they come.
inline constexpr int kJobPositions = 1000;

// One job table: entries 1..1000, never cleared (each job overwrites the
// positions it uses). Entry 0 exists only so that positions index directly.
template <typename T>
struct JobTable {
    std::array<T, kJobPositions + 1> entries{};
    T& operator[](int position) { return entries.at(static_cast<std::size_t>(position)); }
    const T& operator[](int position) const { return entries.at(static_cast<std::size_t>(position)); }
};

// The printer's status as the last reply it vouched for left it: the six
// status bytes, read bit by bit as StatusBits[byte][bit] (0 or 1).
struct StatusTable {
    std::array<std::uint8_t, 6> bytes{};

    struct Row {
        std::uint8_t byte;
        std::int32_t operator[](std::size_t bit) const { return (byte >> bit) & 1; }
    };
    Row operator[](std::size_t byte) const { return {bytes.at(byte)}; }
};

// Payment kinds in the order they are paid.
enum PayKind : int { PayD = 0, PayC = 1, PayN = 2, PayP = 3 };
inline constexpr char kPayKindLetters[4] = {'D', 'C', 'N', 'P'};

struct ProgramState {
    // --- Start-up and settings (set by the shell while the main window is created)
    bool PrinterReady = false;             // the printer answered at start-up
    std::int32_t PortNumber = 1;           // 1 or 2
    std::int32_t PortSpeed = 19200;        // passed with every InitFPport
    ReplyCallback ActiveCallback = nullptr; // StartupReply, then PrinterReply
    // Folder of the data file path as it was at start-up, with its trailing
    // separator ("\" on Windows, "/" on Linux); empty for a bare file name.
    // "error.log" is written there. UTF-8, like every path text here.
    std::string DataFileFolder;
    // The job file binding: the data file path fixed at start-up (BindJobFile).
    // Every open and delete of a job uses it; the tick looks for the file
    // under the current text of DataFile (EngineHost::dataFileText).
    std::string JobFile;
    std::string OperatorPassword = "5286"; // four digits
    EngineHost* Host = nullptr;            // the windows; set before Timer1 runs

    // --- Job tables and counters of the polling tick
    std::int32_t PosCount = 0;  // positions used; above 0 also opens the gate of pending operations
    bool SaleLinesSeen = false; // a G or V line with enough fields was read
    bool CashPending = false;   // a cash in or out waits for the next open gate
    JobTable<std::string> ItemNames;
    JobTable<std::uint8_t> ItemTaxGroups;
    JobTable<double> ItemQuantities;
    JobTable<double> ItemPrices; // entry 1 also carries the pending cash amount
    JobTable<double> ItemDiscountKinds;
    JobTable<double> ItemDiscounts;
    JobTable<std::int32_t> ItemArticles;
    std::array<std::string, 4> PayTexts{}; // by PayKind
    std::array<double, 4> PayAmounts{};    // by PayKind

    // --- Pending service operations and the dialog's inputs
    bool ZReportPending = false;
    bool PeriodReport = false;
    bool DateTimePending = false;
    bool ArticleReportPending = false;
    char ReportKind = ' ';  // 'S', 'P' or 'G' after "Так" in the articles mode
    std::string InputText1; // DD-MM-YY for the clock, or the first date DDMMYY
    std::string InputText2; // HH:MM:SS for the clock, or the last date DDMMYY
    // Set by Z1Click, N8Click, N9Click and N11Click when they show the dialog;
    // the dialog's "Так" and "Ні" clear it. While it is set, a tick holds back
    // every pending operation: their inputs have not been given yet.
    bool DialogShown = false;

    // --- Kept by PrinterReply
    StatusTable StatusBits; // [status byte][bit]: 0 or 1
    double SumDue = 0.0;                                      // in the currency's main unit
    std::array<std::int32_t, 4> TaxRates{};                   // whole percent of А, Б, В, Г
    std::string LastReplyText; // reply text of the last command other than 74 and 49
    std::uint32_t LastStatusWord = 0; // StatusWord of the last reply of any command
    std::int32_t LastCommand = 0;     // command code of that reply
    std::uint32_t ReplyCount = 0;     // replies delivered so far (tells a refused command)
};

// The engine's part of its one state (engine_state.h) that kvitor's
// windows have always shared with it.
extern ProgramState& Program;

// The folder part of a path, up to and including its last separator ("\" or
// "/" on Windows, "/" elsewhere); empty when the path has none.
std::string FolderOfPath(const std::string& path);

// Fixes the job file binding and DataFileFolder from the data file path.
void BindJobFile(const std::string& path);

// Start-up: reads the journal. A job that an earlier run left in progress is
// resolved with the printer at the first tick; a data file left over that
// was never begun is not carried out (it may be stale) but told in
// "error.log" (LEFTOVER=1) and deleted; one already dealt with is deleted.
// A file that cannot be opened or deleted stays where it is.
void DeleteLeftoverJobFile();

} // namespace kvitor
