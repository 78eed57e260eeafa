// What the update service needs of an updater: start it, follow whether it can check for
// updates now, and run a user-initiated check. A desktop without an update framework has no
// controller at all; FeedUpdaterController serves a build that names a release feed.
#pragma once

#include <functional>

namespace varn {

class UpdaterController {
public:
    virtual ~UpdaterController() = default;

    // Starts the updater (its schedule, if it has one).
    virtual void startUpdater() = 0;
    // Delivers the current can-check value at once and every later value, on any thread,
    // until replaced; an empty handler cancels the delivery.
    virtual void setCanCheckHandler(std::function<void(bool)> handler) = 0;
    // The user asked for a check (main thread).
    virtual void checkForUpdates() = 0;
};

}  // namespace varn
