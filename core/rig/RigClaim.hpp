// Who drives the real rig: one client at a time holds the claim, as a controller claims a
// hardware interface. The operator's control engine and the tuning simulator claim it before
// they open the rig's port and release it once their close has finished, so two policies
// never act on one port and the next holder opens only a port the last one has let go. The
// built-in emulation is each client's own and needs no claim. The application's services own
// one and hand it to both clients.
//
// Any thread: claimed on the driving queue, released on the port queue after the close. One
// short hold of its own lock per operation.
#pragma once

#include <mutex>

namespace varn {

class RigClaim {
public:
    enum class Holder { none, operatorEngine, tuningSimulator };

    // Takes the claim for `holder` when it is free; true when `holder` holds it afterwards.
    bool claim(Holder holder)
    {
        std::lock_guard lock(mutex_);
        if (holder_ == Holder::none) holder_ = holder;
        return holder_ == holder;
    }
    // Lets the claim go, when `holder` has it.
    void release(Holder holder)
    {
        std::lock_guard lock(mutex_);
        if (holder_ == holder) holder_ = Holder::none;
    }
    Holder holder() const
    {
        std::lock_guard lock(mutex_);
        return holder_;
    }
    bool heldBy(Holder holder) const { return this->holder() == holder; }

private:
    mutable std::mutex mutex_;
    Holder holder_ = Holder::none;
};

}  // namespace varn
