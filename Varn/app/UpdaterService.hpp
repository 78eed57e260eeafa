// The application's one connection to an updater: owns the updater controller and mirrors
// its can-check flag onto the main thread, where it enables "Check for Updates…". Without a
// controller (no update framework, no release feed configured) the flag stays false and a
// check does nothing. Built once by the application at start-up; lives as long as the
// process. Main thread only; the controller may report its flag from any thread.
#pragma once

#include "Varn/app/UpdaterController.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"

#include <memory>
#include <optional>
#include <string>

namespace varn {

class UpdaterService {
public:
    using Observer = std::function<void()>;
    using ObserverId = ObserverList<>::Id;

    // Starts the controller's updater at once and subscribes to its flag; the values reach
    // canCheckForUpdates() through `main`, which must outlive the service.
    UpdaterService(TaskQueue& main, std::unique_ptr<UpdaterController> controller);
    ~UpdaterService();

    UpdaterService(const UpdaterService&) = delete;
    UpdaterService& operator=(const UpdaterService&) = delete;

    // The controller for this build: a feed controller when `feedEntry` holds an https URL,
    // else none (a feed of another kind is refused with a warning).
    static std::unique_ptr<UpdaterController> platformController(const std::optional<std::string>& feedEntry);
    // The release feed compiled into this build (VARN_UPDATE_FEED_URL), untrimmed.
    static std::optional<std::string> buildFeedEntry();

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // Runs the controller's check; nothing without a controller.
    void checkForUpdates();
    bool hasController() const { return controller_ != nullptr; }

    // Called on the main thread when canCheckForUpdates() changes (not for a repeated value).
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

private:
    void setCanCheckForUpdates(bool canCheck);

    TaskQueue& main_;
    bool canCheckForUpdates_ = false;
    std::unique_ptr<UpdaterController> controller_;
    // Held only here; the controller's deliveries check it is still alive.
    std::shared_ptr<UpdaterService*> self_;
    ObserverList<> observers_;
};

}  // namespace varn
