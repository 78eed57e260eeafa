// Who drives the real rig: one client at a time holds the claim, as a controller claims a
// hardware interface. The operator's control engine and the tuning simulator claim it before
// they open the rig's port and let it go once that port's close has finished, so two policies
// never act on one port and the next holder opens only a port the last one has let go. A
// holder is one client, named by its kind and its instance: two control engines (two port
// queues) are two holders, and the second waits for the first to let go. Each port a holder
// opens is one hold of its own (a holder that reopens its rig claims the new port before the
// old one's close has finished); the claim is free once the last is let go. The built-in
// emulation is each client's own and needs no claim. The application's services own one and
// hand it to both clients.
//
// Any thread: claimed on the driving queue, released on the port queue after the close. One
// short hold of its own lock per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace varn {

class RigClaim {
public:
    enum class Kind { none, operatorEngine, tuningSimulator };

    // One client: its kind, and a number no other holder in the process has (0 for a kind
    // with one client only).
    struct Holder {
        Kind kind = Kind::none;
        std::uint64_t instance = 0;

        // A holder of `kind` told apart from every other one: each control engine takes one.
        static Holder unique(Kind kind)
        {
            static std::atomic<std::uint64_t> next{1};
            return {kind, next++};
        }
        static const Holder none;
        // The application's one tuning simulator.
        static const Holder tuningSimulator;

        friend bool operator==(const Holder&, const Holder&) = default;
    };

    // Takes one hold for `holder` when the rig is free or already `holder`'s; false (and
    // nothing taken) while another holder has it.
    bool claim(const Holder& holder)
    {
        std::lock_guard lock(mutex_);
        if (holder_ == Holder::none) holder_ = holder;
        if (holder_ != holder) return false;
        ++holds_;
        return true;
    }
    // Lets one of `holder`'s holds go; the rig is free once none is left.
    void release(const Holder& holder)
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
    bool heldBy(const Holder& holder) const { return this->holder() == holder; }

private:
    mutable std::mutex mutex_;
    Holder holder_;
    int holds_ = 0;
};

inline const RigClaim::Holder RigClaim::Holder::none{};
inline const RigClaim::Holder RigClaim::Holder::tuningSimulator{RigClaim::Kind::tuningSimulator, 0};

}  // namespace varn
