// The engine's clock: how long a waiting job waits between its looks at the
// printer, and the short pauses between repeats. Given to the engine, so
// that tests of waits run in simulated time.
#pragma once

#include <chrono>

namespace kvitor {

class EngineClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~EngineClock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleepFor(std::chrono::milliseconds pause) = 0;
};

// The steady clock of the machine, sleeping for real.
EngineClock& SystemClock();

// A clock that moves only when it is told to (or when the engine sleeps on it).
class ManualClock : public EngineClock {
public:
    TimePoint now() const override { return now_; }
    void sleepFor(std::chrono::milliseconds pause) override { now_ += pause; }
    void advance(std::chrono::milliseconds by) { now_ += by; }

private:
    TimePoint now_{};
};

} // namespace kvitor
