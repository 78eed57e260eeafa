// The operator's emergency stop as a standing order that outlives the window's models: the
// latch (engaged until the operator clears it) and the drivers' lock-out (held from the stop
// until the operator resumes). The application's services own one and hand it to every
// operator model and to the tuning simulator, so a mode switch or a new model finds the stop
// where the last one left it, and a rig that comes back is stopped again.
//
// Any thread: the MIDI thread engages it directly, the models read and change it on the main
// thread. Each operation is one short hold of its own lock.
#pragma once

#include <mutex>

namespace varn {

class EmergencyStopLatch {
public:
    struct State {
        bool engaged = false;    // stopped, not yet cleared
        bool lockedOut = false;  // the drivers stay off until resume
        friend bool operator==(const State&, const State&) = default;
    };

    State state() const
    {
        std::lock_guard lock(mutex_);
        return state_;
    }
    bool engaged() const { return state().engaged; }
    bool lockedOut() const { return state().lockedOut; }

    // The stop: latched, drivers locked out.
    void engage()
    {
        std::lock_guard lock(mutex_);
        state_ = {true, true};
    }
    // The latch comes off; the lock-out stays until resume.
    void clear()
    {
        std::lock_guard lock(mutex_);
        state_.engaged = false;
    }
    // The operator powers the rig again.
    void resume()
    {
        std::lock_guard lock(mutex_);
        state_ = {};
    }

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace varn
