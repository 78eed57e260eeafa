// Loads a model once on a background thread of low priority, so that building a tracker or
// provider (and switching re-identification on) never stalls the vision queue. Callers on the
// vision queue ask `status()` / `model()` without waiting: until the load has ended the model
// is simply not ready. `wait()` is for tools and tests that need the loaded model at once.
// The thread is owned and joined by the destructor.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varn {

enum class ModelLoadStatus { loading, loaded, failed };

template <class Model>
class BackgroundModelLoad {
public:
    // `load` runs on the background thread; it returns the model, or nothing with `error` set.
    using Loader = std::function<std::optional<Model>(std::string& error)>;

    explicit BackgroundModelLoad(Loader load)
    {
        thread_ = std::thread([this, load = std::move(load)] {
            lowerThreadPriority();
            std::string error;
            std::optional<Model> model = load(error);
            std::lock_guard lock(mutex_);
            if (model) {
                model_ = std::move(*model);
                status_ = ModelLoadStatus::loaded;
            } else {
                error_ = error;
                status_ = ModelLoadStatus::failed;
            }
            done_.notify_all();
        });
    }

    ~BackgroundModelLoad()
    {
        if (thread_.joinable()) thread_.join();
    }

    BackgroundModelLoad(const BackgroundModelLoad&) = delete;
    BackgroundModelLoad& operator=(const BackgroundModelLoad&) = delete;

    ModelLoadStatus status() const
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // The loaded model, or null while loading or after a failure. The model itself is used
    // only by the owner's queue once loaded; the background thread never touches it again.
    Model* model()
    {
        std::lock_guard lock(mutex_);
        return status_ == ModelLoadStatus::loaded ? &*model_ : nullptr;
    }

    std::string error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Blocks until the load has ended; the status it ended with.
    ModelLoadStatus wait()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return status_ != ModelLoadStatus::loading; });
        return status_;
    }

private:
    static void lowerThreadPriority();

    mutable std::mutex mutex_;
    std::condition_variable done_;
    ModelLoadStatus status_ = ModelLoadStatus::loading;
    std::optional<Model> model_;
    std::string error_;
    std::thread thread_;
};

void lowerCurrentThreadPriority();

template <class Model>
void BackgroundModelLoad<Model>::lowerThreadPriority()
{
    lowerCurrentThreadPriority();
}

}  // namespace varn
