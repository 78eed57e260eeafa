// Who drives the real rig: one client at a time holds the claim, as a controller claims a
// hardware interface. The operator's control engine and the tuning simulator claim it before
// they open the rig's port and let it go once that port's close has finished, so two policies
// never act on one port and the next holder opens only a port the last one has let go. Each
// port a holder opens is one hold of its own (a holder that reopens its rig claims the new
// port before the old one's close has finished); the claim is free once the last is let go.
// The built-in emulation is each client's own and needs no claim. The application's services
// own one and hand it to both clients.
//
// Any thread: claimed on the driving queue, released on the port queue after the close. One
// short hold of its own lock per operation.
#pragma once

#include <mutex>

namespace varn {

class RigClaim {
public:
    enum class Holder { none, operatorEngine, tuningSimulator };

    // Takes one hold for `holder` when the rig is free or already `holder`'s; false (and
    // nothing taken) while the other client holds it.
    bool claim(Holder holder)
    {
        std::lock_guard lock(mutex_);
        if (holder_ == Holder::none) holder_ = holder;
        if (holder_ != holder) return false;
        ++holds_;
        return true;
    }
    // Lets one of `holder`'s holds go; the rig is free once none is left.
    void release(Holder holder)
    {
        std::lock_guard lock(mutex_);
        if (holder_ != holder || holds_ == 0) return;
        if (--holds_ == 0) holder_ = Holder::none;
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
    int holds_ = 0;
};

}  // namespace varn
