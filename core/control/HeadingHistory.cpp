/*
 * Stores headings in a ring addressed by age, so a full ring overwrites its oldest slot and
 * lookups scan back from the newest sample, relying on times appended in non-decreasing order.
 */
#include "core/control/HeadingHistory.hpp"

#include <algorithm>

namespace varn {

HeadingHistory::HeadingHistory(std::size_t capacity) : samples_(std::max<std::size_t>(1, capacity)) {}

void HeadingHistory::append(double t, double headingDeg)
{
    if (count_ == samples_.size()) {
        head_ = (head_ + 1) % samples_.size();
        --count_;
    }
    // With three slots full and head_ at 0, head_ has moved to 1 and count_ to 2, so this writes
    // slot 0, just freed.
    samples_[(head_ + count_) % samples_.size()] = {t, headingDeg};
    ++count_;
}

double HeadingHistory::headingAt(double t, double fallback) const
{
    if (count_ == 0) return fallback;
    const Sample& first = at(0);
    const Sample& last = at(count_ - 1);
    if (t <= first.t) return first.headingDeg;
    if (t >= last.t) return last.headingDeg;
    // Frames look back a fraction of a second: the match is near the newest end.
    for (std::size_t i = count_ - 1; i-- > 0;) {
        const Sample& s0 = at(i);
        if (s0.t > t) continue;
        const Sample& s1 = at(i + 1);
        return s0.headingDeg + (s1.headingDeg - s0.headingDeg) * (t - s0.t) / std::max(1e-9, s1.t - s0.t);
    }
    return first.headingDeg;
}

}  // namespace varn
