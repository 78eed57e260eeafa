// The update service: which builds have an updater, and the can-check flag reaching the menu
// through the main queue.
#include "Varn/app/FeedUpdaterController.hpp"
#include "Varn/app/UpdaterService.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "tests/app/AppFixture.hpp"

#include <gtest/gtest.h>

namespace varn::testing {
namespace {

// Rows that must yield null include a missing entry, blank text, other schemes and an https
// address with no host.
TEST(UpdaterService, OnlyAnHttpsReleaseFeedGivesAnUpdater)
{
    struct Case {
        std::optional<std::string> entry;
        bool updater;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"   ", false},
        {"http://example.org/releases", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"not a url", false},
        {"https://example.org/kelvo/releases", true},
        {"  https://example.org/kelvo/releases\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.value_or("<none>"));
        const auto controller = UpdaterService::platformController(c.entry);
        EXPECT_EQ(controller != nullptr, c.updater);
        // The cast gives null for a null controller too, so the address is compared just when a
        // feed updater came back. The last row, with spaces in front and a newline behind, must
        // arrive trimmed.
        if (auto* feed = dynamic_cast<FeedUpdaterController*>(controller.get())) {
            EXPECT_EQ(feed->feedUrl(), "https://example.org/kelvo/releases");
        }
    }
}

TEST(UpdaterService, FlagFollowsTheUpdaterThroughTheMainQueue)
{
    ManualTaskQueue main;
    std::vector<std::string> trace;
    auto owned = std::make_unique<ScriptedUpdater>(&trace);
    // Taken before the move, which leaves owned null; the object itself stays where it is.
    ScriptedUpdater& updater = *owned;
    // Must be set before the service is built, because construction already starts the updater, as
    // the trace check below shows.
    updater.canCheck = true;
    UpdaterService service(main, std::move(owned));
    int notified = 0;
    service.addObserver([&] { ++notified; });

    EXPECT_EQ(trace, std::vector<std::string>{"updater started"});
    // The initial value has not been delivered yet.
    EXPECT_FALSE(service.canCheckForUpdates());
    main.runUntilIdle();
    EXPECT_TRUE(service.canCheckForUpdates());
    EXPECT_EQ(notified, 1);

    updater.report(true);
    main.runUntilIdle();
    EXPECT_EQ(notified, 1) << "an unchanged value notifies nobody";
    // A real change from true to false brings the second notification, but again not until the
    // queue has run.
    updater.report(false);
    main.runUntilIdle();
    EXPECT_FALSE(service.canCheckForUpdates());
    EXPECT_EQ(notified, 2);

    service.checkForUpdates();
    EXPECT_EQ(updater.checks, 1);
}

TEST(UpdaterService, WithoutAnUpdaterTheCheckStaysOff)
{
    ManualTaskQueue main;
    // A null controller is a valid state: draining the queue leaves the flag false, and asking for
    // a check simply returns.
    UpdaterService service(main, nullptr);
    main.runUntilIdle();
    EXPECT_FALSE(service.canCheckForUpdates());
    service.checkForUpdates();  // nothing to run
    EXPECT_FALSE(service.hasController());
}

}  // namespace
}  // namespace varn::testing
