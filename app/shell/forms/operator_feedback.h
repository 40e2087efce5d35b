// What kvitor tells the operator, in Ukrainian: the printer's state for the
// tray icon and its tip, why there is no link at start-up, and what the
// printer or the program refused of an operation.
#pragma once

#include "controls/controls.h"
#include "controls/platform.h"
#include "engine_host.h"

#include <array>
#include <cstdint>
#include <string>

namespace kvitor {

// The printer's state at a glance, worst first.
// Halted: a setting was changed, and no job runs until the next start.
enum class PrinterState { NoLink, CoverOpen, PaperOut, JobWaiting, ReceiptOpen, Halted, Ready };

// The printer's six status bytes as the engine last heard them.
using StatusBytes = std::array<std::uint8_t, 6>;
// A job that waits for a silent printer is shown waiting, not as no link.
PrinterState PrinterStateOf(bool link, const StatusBytes& status, bool jobWaiting);
// "готовий до роботи", "немає звʼязку", ...
const char* PrinterStateWords(PrinterState state);
// The tray icon's tip: "Datecs FP3530T", a line break, the state's words.
std::string TrayTip(PrinterState state);
// The program's emblem with a badge in the state's colour.
const ui::Bitmap& TrayPicture(PrinterState state);

// The port number a port text names: COMn (any case) is n; a device path is
// port 2, which the link library maps to it; 0 for a text that names no port.
int PortNumberOf(const std::string& portText, bool devicePath);

// The second line under "Перевірте чи підключений ЕККА, нема звязку !!!":
// why, and what to do.
// A port path longer than fits is cut in the middle ("/dev/serial/…port0"),
// unless `whole` (for the line's tip).
std::string NoLinkCause(const std::string& portText, int portNumber, bool portOpened, const ui::PortCheck& check,
                        bool whole = false);
// The text cut in the middle to at most `max` characters (UTF-8 aware), with "…".
std::string ElideMiddle(const std::string& text, std::size_t max);

// The menu caption of an operation ("Х - звіт").
const char* OperationName(ServiceOperation operation);
// The short confirmation of an operation the printer carried out.
std::string OperationDoneText(ServiceOperation operation);
// Why the operation did not come out, or empty when the printer carried it out.
std::string OutcomeText(const OperationOutcome& outcome);
// What the status line and the tray say of a job that ended: empty when it
// went as written. Worded from the same verdict as error.log and HTTP.
std::string JobOutcomeText(const JobOutcome& outcome);

} // namespace kvitor
