/*
 * Sends an update check to the desktop as a plain request to open the feed's address, and logs a
 * warning when the desktop refuses it.
 */
#include "Varn/app/FeedUpdaterController.hpp"

#include "core/base/Log.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace varn {

FeedUpdaterController::FeedUpdaterController(std::string feedUrl) : feedUrl_(std::move(feedUrl)) {}

void FeedUpdaterController::setCanCheckHandler(std::function<void(bool)> handler)
{
    // Called once, here, and not stored, as the answer does not change.
    if (handler) handler(true);
}

void FeedUpdaterController::checkForUpdates()
{
    // The desktop's own opener; nothing is downloaded or run here.
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(feedUrl_))))
        log::Logger("Varn", "updates").warning("Could not open the release feed " + feedUrl_);
}

}  // namespace varn
