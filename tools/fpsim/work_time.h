// How long the printer works on a command before it answers: its own
// processing, the lines it prints, the paper it feeds and the cuts, and for
// a report the compiling of its sums. The figures of a line, a feed and a
// cut are our assumption for a thermal receipt printer of this kind, not
// the device's data sheet; they are options of fpsim (docs/fpsim.md).
#ifndef FPSIM_WORK_TIME_H
#define FPSIM_WORK_TIME_H

#include "printer.h"

namespace fpsim {

struct WorkTimes {
    long commandMs = 10; // every executed command: reading it, checking it, the memory
    long printMs = 0;    // once more for every printing command: starting the mechanism
    long lineMs = 40;    // a printed line: 25 lines a second (about 95 mm/s at 3.75 mm a line)
    long feedMs = 20;    // a line of paper fed without printing
    long cutMs = 300;    // a cut of the paper
    long reportMs = 600; // once more for a report: compiling its sums from the memories

    // Every figure 0: the printer answers at once (fast tests).
    static WorkTimes zero() { return {0, 0, 0, 0, 0, 0}; }
};

// The working time of one executed command, in milliseconds.
long workTimeMs(const WorkTimes& t, Printer::Work work, const PaperWork& paper);

} // namespace fpsim

#endif
