// Shared piece of the engine tests against the virtual printer fpsim: port 1
// led to the printer as kvitor's start-up leaves it.
#pragma once

#include "engine_steps.h"
#include "fpsim_process.h"
#include "kasalink.h"
#include "program_state.h"

#include <cstddef>
#include <optional>

namespace kvitor::test {

// Port 1 led to the printer, whose tax rates are then read once, as at
// start-up. The count of requests in the printer's log once that read is
// there; none when port 1 cannot be led to the printer.
inline std::optional<std::size_t> ConnectAsAtStartUp(const fpsim::FpsimProcess& printer) {
    if (SetPortDevice(1, printer.slavePath().c_str()) != 0) return std::nullopt;
    InitFPport(Program.PortNumber, Program.PortSpeed);
    GetCurrentTaxRates(nullptr, PrinterReply, 0);
    CloseFPport();
    return printer.waitForEvents(1).size();
}

} // namespace kvitor::test
