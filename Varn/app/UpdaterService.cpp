/*
 * Passes the controller's can-check flag to observers on the main queue and forwards user checks
 * to the controller. Values arrive through a handler set in the constructor and are posted to
 * setCanCheckForUpdates(), which drops repeats.
 */
#include "Varn/app/UpdaterService.hpp"

#include "Varn/app/FeedUpdaterController.hpp"
#include "core/base/Log.hpp"

#include <QString>
#include <QUrl>

#include <cassert>

namespace varn {

UpdaterService::UpdaterService(TaskQueue& main, std::unique_ptr<UpdaterController> controller)
    : main_(main), controller_(std::move(controller)), self_(std::make_shared<UpdaterService*>(this))
{
    if (!controller_) return;
    controller_->startUpdater();
    // The handler may run on any thread, so it only carries the weak reference along; locking it
    // on the main queue keeps the service from being used after its destruction there.
    controller_->setCanCheckHandler([weak = std::weak_ptr(self_), &main](bool canCheck) {
        // Every value goes through the main queue, the initial one too.
        main.post([weak, canCheck] {
            if (const auto self = weak.lock()) (*self)->setCanCheckForUpdates(canCheck);
        });
    });
}

UpdaterService::~UpdaterService()
{
    // Cancels delivery before the members go; values already queued fail to lock self_.
    if (controller_) controller_->setCanCheckHandler(nullptr);
}

std::optional<std::string> UpdaterService::buildFeedEntry()
{
#ifdef VARN_UPDATE_FEED_URL
    return std::string(VARN_UPDATE_FEED_URL);
#else
    return std::nullopt;
#endif
}

std::unique_ptr<UpdaterController> UpdaterService::platformController(const std::optional<std::string>& feedEntry)
{
    // A missing entry and one of only spaces both end up empty and return null without the
    // warning.
    const QString feed = feedEntry ? QString::fromStdString(*feedEntry).trimmed() : QString();
    if (feed.isEmpty()) return nullptr;
    const QUrl url(feed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) {
        log::Logger("Varn", "updates").warning("Update checks off: the release feed is not an https URL");
        return nullptr;
    }
    return std::make_unique<FeedUpdaterController>(url.toString().toStdString());
}

void UpdaterService::checkForUpdates()
{
    if (controller_) controller_->checkForUpdates();
}

UpdaterService::ObserverId UpdaterService::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void UpdaterService::removeObserver(ObserverId id)
{
    observers_.remove(id);
}

void UpdaterService::setCanCheckForUpdates(bool canCheck)
{
    assert(main_.isCurrent());
    if (canCheck == canCheckForUpdates_) return;
    // Stored before notifying, so observers that call canCheckForUpdates() read the new value.
    canCheckForUpdates_ = canCheck;
    observers_.notify();
}

}  // namespace varn
