// The emergency stop as one standing order that outlives the window's models: the latch
// (engaged until cleared) and the drivers' lock-out (held from the stop until the operator
// resumes). The application's services own one and hand it to every operator model, its
// control engine and the tuning simulator; it is the only copy of the stop. Whoever engages
// it sets it before the rig is sent "E", and the clients read it once per tick for their
// gate, so no tick sees a stop half applied and a rig that comes back is stopped again.
//
// Any thread: the MIDI thread engages it directly, the models change it on the main thread,
// the control engine reads it on its loop queue. Each operation is one short hold of its own
// lock.
#pragma once

#include <mutex>

namespace varn {

class EmergencyStopLatch {
public:
    // Who pressed the stop that holds the drivers: the tuning simulator's own stop may be
    // resumed by the simulator's one-click clear; the operator's only by the operator.
    enum class Origin { operatorStop, simulatorStop };

    struct State {
        bool engaged = false;         // stopped, not yet cleared
        bool lockedOut = false;       // the drivers stay off until resume
        bool awaitingResume = false;  // cleared, and the operator has not resumed yet
        Origin lockedOutBy = Origin::operatorStop;
        friend bool operator==(const State&, const State&) = default;
    };

    State state() const
    {
        std::lock_guard lock(mutex_);
        return state_;
    }
    bool engaged() const { return state().engaged; }
    bool lockedOut() const { return state().lockedOut; }
    bool awaitingResume() const { return state().awaitingResume; }

    // The stop: latched, drivers locked out, nothing to resume until it is cleared. The
    // operator's stop is never taken over by the simulator's.
    void engage(Origin origin = Origin::operatorStop)
    {
        std::lock_guard lock(mutex_);
        const bool operatorHolds = state_.lockedOut && state_.lockedOutBy == Origin::operatorStop;
        state_ = {.engaged = true,
                  .lockedOut = true,
                  .awaitingResume = false,
                  .lockedOutBy = operatorHolds ? Origin::operatorStop : origin};
    }
    // The latch comes off and the operator is asked to resume; the lock-out stays until then.
    void clear()
    {
        std::lock_guard lock(mutex_);
        state_.engaged = false;
        state_.awaitingResume = true;
    }
    // The drivers stay off until resume, without a latch.
    void lockOut()
    {
        std::lock_guard lock(mutex_);
        if (!state_.lockedOut) {
            state_.lockedOut = true;
            state_.lockedOutBy = Origin::operatorStop;
        }
    }
    // The operator powers the rig again: the lock-out of a cleared stop comes off. A stop
    // engaged since (from another thread: the MIDI control's) is not what was resumed and
    // stands; false then, and nothing changes.
    bool resume()
    {
        std::lock_guard lock(mutex_);
        if (state_.engaged) return false;
        state_ = {};
        return true;
    }
    // The simulator's one-click clear: the latch comes off, and the lock-out too when it was
    // the simulator's own stop; the operator's waits for the operator's resume. Returns
    // whether the drivers are free again.
    bool clearFromSimulator()
    {
        std::lock_guard lock(mutex_);
        state_.engaged = false;
        if (state_.lockedOut && state_.lockedOutBy == Origin::simulatorStop) state_ = {};
        if (state_.lockedOut) state_.awaitingResume = true;
        return !state_.lockedOut;
    }

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace varn
