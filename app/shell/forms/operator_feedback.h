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
enum class PrinterState { NoLink, CoverOpen, PaperOut, JobWaiting, ReceiptOpen, Ready };

// The printer's six status bytes as the engine last heard them.
using StatusBytes = std::array<std::uint8_t, 6>;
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
std::string NoLinkCause(const std::string& portText, int portNumber, bool portOpened, const ui::PortCheck& check);

// The menu caption of an operation ("Х - звіт").
const char* OperationName(ServiceOperation operation);
// Why the operation did not come out, or empty when the printer carried it out.
std::string OutcomeText(const OperationOutcome& outcome);
// What the status line and the tray say of a job that ended: empty when it
// went as written. Worded from the same verdict as error.log and HTTP.
std::string JobOutcomeText(const JobOutcome& outcome);

} // namespace kvitor
