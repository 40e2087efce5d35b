/*
 * Sums one command's simulated milliseconds from its counted paper work; a report adds reportMs in
 * place of printMs.
 */
#include "work_time.h"

namespace fpsim {

long workTimeMs(const WorkTimes& t, Printer::Work work, const PaperWork& paper) {
    long ms = t.commandMs + paper.lines * t.lineMs + paper.feeds * t.feedMs + paper.cuts * t.cutMs;
    if (work == Printer::Work::Print) ms += t.printMs;
    if (work == Printer::Work::Report) ms += t.reportMs;
    return ms;
}

} // namespace fpsim
