// The updater of a build that names a release feed: the desktop has no update framework and
// installs come from the package manager, so a check opens the feed's page in the user's
// browser, where the releases and their notes are listed. Checking is always possible.
// Main thread for checks.
#pragma once

#include "Varn/app/UpdaterController.hpp"

#include <string>

namespace varn {

class FeedUpdaterController final : public UpdaterController {
public:
    // `feedUrl` must be an https URL (UpdaterService::platformController checks it).
    explicit FeedUpdaterController(std::string feedUrl);

    void startUpdater() override {}
    void setCanCheckHandler(std::function<void(bool)> handler) override;
    void checkForUpdates() override;

    const std::string& feedUrl() const { return feedUrl_; }

private:
    std::string feedUrl_;
};

}  // namespace varn
