// The two cells every cross-thread value lives in: a value cell holding the latest
// value under its own lock, and a handler cell whose closure is copied out under the
// lock and called after the lock is released (so a handler may touch the cell again).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace varn {

template <class T>
class LockedCell {
public:
    LockedCell() = default;
    explicit LockedCell(T value) : value_(std::move(value)) {}

    T get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    T exchange(T value)
    {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // Runs `fn` on the value under the lock; keep it short and never call out of it.
    template <class F>
    auto withLock(F&& fn) -> decltype(fn(std::declval<T&>()))
    {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A pending-value cell: writers replace the value, the consumer takes it once.
template <class T>
class PendingCell {
public:
    void put(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<T> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

template <class... Args>
class HandlerCell {
public:
    using Handler = std::function<void(Args...)>;

    void set(Handler handler)
    {
        Handler old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(handler_, std::move(handler));
        }
        // `old` is destroyed here, outside the lock.
    }

    void clear() { set(nullptr); }

    Handler get() const
    {
        std::lock_guard lock(mutex_);
        return handler_;
    }

    // Calls the current handler, if any, without holding the lock. Returns whether one ran.
    template <class... CallArgs>
    bool call(CallArgs&&... args) const
    {
        Handler handler = get();
        if (!handler) return false;
        handler(std::forward<CallArgs>(args)...);
        return true;
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

}  // namespace varn
