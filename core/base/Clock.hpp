// Clocks. The host clock is monotonic seconds (the time base of camera timestamps,
// perception timing and the engines); wall time is seconds since 1970 and is used
// only for what a person reads. Both are injectable for tests.
#pragma once

namespace varn {

// Monotonic seconds since an arbitrary origin (CLOCK_MONOTONIC on Linux).
double hostTimeSec();
// Seconds since 1970-01-01 UTC.
double wallTimeSec();

class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonicSec() const = 0;
    virtual double wallSec() const = 0;
};

class SystemClock final : public Clock {
public:
    static SystemClock& shared();
    double monotonicSec() const override { return hostTimeSec(); }
    double wallSec() const override { return wallTimeSec(); }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(double monotonic = 1000.0, double wall = 1.7e9) : monotonic_(monotonic), wall_(wall) {}
    double monotonicSec() const override { return monotonic_; }
    double wallSec() const override { return wall_; }
    void advance(double seconds)
    {
        monotonic_ += seconds;
        wall_ += seconds;
    }
    void setWall(double wall) { wall_ = wall; }

private:
    double monotonic_;
    double wall_;
};

}  // namespace varn
