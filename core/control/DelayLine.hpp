// A bounded, time-stamped history of values that can be read back at an earlier time,
// with or without interpolation. The smooth tracker keeps recent camera angles in one
// and reads the angle the camera had when a frame was exposed; the tuning simulator
// delays its synthetic observations through one. A value type; not synchronised.
#pragma once

#include "core/control/SubjectObservation.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace varn {

// Linear interpolation of two samples by a fraction 0...1, used by
// DelayLine::sampleInterpolated.
inline double interpolateDelayed(double a, double b, double f)
{
    return a + (b - a) * f;
}

// Centre, size, confidence and timestamp interpolated; `locked` from the earlier sample;
// no head (a head point halfway between two frames is not a measurement).
inline SubjectObservation interpolateDelayed(const SubjectObservation& a, const SubjectObservation& b, double f)
{
    SubjectObservation out;
    out.centerX = interpolateDelayed(a.centerX, b.centerX, f);
    out.centerY = interpolateDelayed(a.centerY, b.centerY, f);
    out.width = interpolateDelayed(a.width, b.width, f);
    out.height = interpolateDelayed(a.height, b.height, f);
    out.confidence = interpolateDelayed(a.confidence, b.confidence, f);
    out.locked = a.locked;
    out.timestamp = interpolateDelayed(a.timestamp, b.timestamp, f);
    return out;
}

template <class Value>
class DelayLine {
public:
    struct Stamped {
        double time = 0;  // seconds on the owner's clock
        Value value{};
    };

    // Keeps at most max(1, capacity) samples; their storage is reserved up front.
    explicit DelayLine(long capacity) : capacity_(capacity < 1 ? 1 : std::size_t(capacity))
    {
        ring_.reserve(capacity_);
    }

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return ring_.size(); }
    bool isEmpty() const { return ring_.empty(); }
    std::optional<Stamped> newest() const { return isEmpty() ? std::nullopt : std::optional<Stamped>(at(count() - 1)); }
    std::optional<Stamped> oldest() const { return isEmpty() ? std::nullopt : std::optional<Stamped>(at(0)); }

    // Empties the line, keeping its storage.
    void removeAll()
    {
        ring_.clear();
        head_ = 0;
    }

    // Appends a sample; a time earlier than the newest sample's is ignored (an equal
    // one is appended). Beyond the capacity the oldest sample goes.
    void push(const Value& value, double time)
    {
        if (!isEmpty() && at(count() - 1).time > time) return;
        if (ring_.size() < capacity_) {
            ring_.push_back(Stamped{time, value});
        } else {
            ring_[head_] = Stamped{time, value};
            head_ = (head_ + 1) % capacity_;
        }
    }

    // The value at or before now - max(0, delay); the oldest when every sample is later.
    std::optional<Value> sample(double now, double delay) const
    {
        if (isEmpty()) return std::nullopt;
        const long i = indexAtOrBefore(now - std::max(0.0, delay));
        return at(i < 0 ? 0 : std::size_t(i)).value;
    }

    // The same, interpolated between the two neighbouring samples by `interpolate(a, b, f)`.
    template <class Interpolate>
    std::optional<Value> sample(double now, double delay, Interpolate&& interpolate) const
    {
        if (isEmpty()) return std::nullopt;
        const double t = now - std::max(0.0, delay);
        const long i = indexAtOrBefore(t);
        if (i < 0) return at(0).value;
        const std::size_t k = std::size_t(i);
        if (k == count() - 1) return at(k).value;
        const Stamped& a = at(k);
        const Stamped& b = at(k + 1);
        const double gap = b.time - a.time;
        if (!(gap > 0)) return a.value;
        const double f = std::min(std::max((t - a.time) / gap, 0.0), 1.0);
        return interpolate(a.value, b.value, f);
    }

    // Interpolated lookup with the built-in interpolation (numbers and observations).
    std::optional<Value> sampleInterpolated(double now, double delay) const
    {
        return sample(now, delay, [](const Value& a, const Value& b, double f) { return interpolateDelayed(a, b, f); });
    }

private:
    const Stamped& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

    // Largest index whose time is <= t (the last of equal times), -1 when all are later.
    long indexAtOrBefore(double t) const
    {
        std::size_t lo = 0;
        std::size_t hi = count();  // first index whose time is > t lies in [lo, hi]
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (at(mid).time <= t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return long(lo) - 1;
    }

    std::size_t capacity_;
    std::vector<Stamped> ring_;  // ring once full; head_ is the oldest sample then
    std::size_t head_ = 0;
};

}  // namespace varn
