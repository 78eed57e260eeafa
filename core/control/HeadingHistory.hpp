// The recent virtual heading of the control engine, one sample per control tick, kept in a
// fixed ring so that a camera frame can be paired with the heading the rig had when the
// frame was exposed (the field-of-view sampling looks back by the vision delay). A value
// type; the control engine appends and reads it on its loop queue.
#pragma once

#include <cstddef>
#include <vector>

namespace varn {

class HeadingHistory {
public:
    static constexpr std::size_t defaultCapacity = 90;

    explicit HeadingHistory(std::size_t capacity = defaultCapacity);

    // Appends a sample; when full, the oldest one is dropped first.
    void append(double t, double headingDeg);
    void clear() { count_ = 0; }

    // The heading at time t: `fallback` while empty, the first or last heading outside the
    // covered span, else the linear interpolation between the samples around t.
    double headingAt(double t, double fallback) const;

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return samples_.size(); }

private:
    struct Sample {
        double t = 0;
        double headingDeg = 0;
    };
    // The i-th sample, oldest first.
    const Sample& at(std::size_t i) const { return samples_[(head_ + i) % samples_.size()]; }

    std::vector<Sample> samples_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace varn
