// A fixed-capacity ring that keeps the newest elements of a stream and counts every
// element ever appended. The flight recorder keeps three (control samples, events,
// serial-link samples) and the latency window one. No lock of its own: the owner
// serialises every access. Copying a ring copies its contents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace varn {

template <class T>
class DiagRing {
public:
    // A capacity below 1 gives one slot. Every slot is allocated here, none later.
    explicit DiagRing(int64_t capacity) : capacity_(std::max<int64_t>(1, capacity))
    {
        storage_.resize(size_t(capacity_));
    }

    // Constant time; overwrites the oldest element once the ring is full.
    void append(T element)
    {
        storage_[size_t(head_)] = std::move(element);
        head_ = (head_ + 1) % capacity_;
        count_ = std::min(count_ + 1, capacity_);
        ++totalAppended_;  // unsigned: wraps modulo 2^64
    }

    // The valid elements, oldest first.
    std::vector<T> ordered() const
    {
        std::vector<T> result;
        if (count_ <= 0) return result;
        result.reserve(size_t(count_));
        const int64_t start = ((head_ - count_) + capacity_) % capacity_;
        for (int64_t i = 0; i < count_; ++i) {
            const auto& slot = storage_[size_t((start + i) % capacity_)];
            if (slot) result.push_back(*slot);
        }
        return result;
    }

    std::optional<T> latest() const
    {
        if (count_ <= 0) return std::nullopt;
        return storage_[size_t((head_ - 1 + capacity_) % capacity_)];
    }

    bool isEmpty() const { return count_ == 0; }

    // Empties every slot; capacity and totalAppended stay.
    void removeAll()
    {
        for (auto& slot : storage_) slot.reset();
        head_ = 0;
        count_ = 0;
    }

    int64_t count() const { return count_; }
    int64_t capacity() const { return capacity_; }
    int64_t head() const { return head_; }
    uint64_t totalAppended() const { return totalAppended_; }

private:
    int64_t capacity_;
    std::vector<std::optional<T>> storage_;
    int64_t head_ = 0;
    int64_t count_ = 0;
    uint64_t totalAppended_ = 0;
};

}  // namespace varn
