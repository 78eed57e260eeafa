// The cell of a held jog velocity, with a dead-man: every set() counts as a refresh, and the
// control engine lets a velocity that has not been refreshed for a while expire. Whoever holds
// a jog (the jog pad, a MIDI dial) writes it again at least every 250 ms while it is held and
// writes 0 on release; a holder that vanishes without the release stops the rig anyway.
// Any thread; one short lock hold per access.
#pragma once

#include <cstdint>
#include <mutex>

namespace varn {

class HeldJogCell {
public:
    struct Reading {
        double degPerSec = 0;
        std::uint64_t writes = 0;  // set() calls so far
    };

    void set(double degPerSec)
    {
        std::lock_guard lock(mutex_);
        value_ = degPerSec;
        ++writes_;
    }

    double get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    Reading read() const
    {
        std::lock_guard lock(mutex_);
        return {value_, writes_};
    }

    // Zeroes the velocity unless it was written again after the reading with `writes`.
    void expire(std::uint64_t writes)
    {
        std::lock_guard lock(mutex_);
        if (writes_ == writes) value_ = 0;
    }

private:
    mutable std::mutex mutex_;
    double value_ = 0;
    std::uint64_t writes_ = 0;
};

}  // namespace varn
