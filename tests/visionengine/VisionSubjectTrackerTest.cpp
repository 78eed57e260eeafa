/*
 * Exercises the facade with its vision queue and main queue both stepped by hand, so a test
 * decides when engine work and when publication happens. A result enters either as a frame,
 * processed once the vision queue runs, or directly through handleResult. It then waits in the
 * result slot until the main queue runs, when the facade updates its properties and tells its
 * observers. Many assertions look at the state between those steps, so the order of the
 * runUntilIdle calls is part of each test.
 */
#include "EngineFakes.hpp"

#include "Varn/vision/VisionSubjectTracker.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace varn;
using namespace varn::testing;

namespace {

// A facade whose engine runs on a manual vision queue; the main thread is another manual queue.
struct FacadeRig {
    Script script;
    std::shared_ptr<ManualTaskQueue> visionQueue = std::make_shared<ManualTaskQueue>();
    ManualTaskQueue mainQueue;
    MemoryUserDefaults defaults;
    // Stays empty until create calls the factory, then records which tracker the saved defaults
    // led to.
    std::optional<HotPathChoice> builtFor;
    // Declared after the script, queues and defaults, so the rig releases the facade before
    // destroying what it was built from.
    std::shared_ptr<VisionSubjectTracker> facade;
    std::vector<VisionSubjectTracker::Property> notified;

    // Kept apart from construction so that a test can fill the defaults first. The lambdas capture
    // this, so the rig must stay where it is once built.
    void build()
    {
        facade = VisionSubjectTracker::create(mainQueue, defaults, [this](HotPathChoice choice) {
            builtFor = choice;
            VisionEngine::Parts parts;
            parts.hotPath = std::make_unique<FakeHotPath>(script, rawValue(choice));
            parts.analyzer = std::make_unique<ScriptedAnalyzer>(script);
            parts.makeReIDProvider = [this]() -> std::unique_ptr<ReIDEmbeddingProvider> {
                ++script.providersMade;
                return std::make_unique<TableProvider>(script);
            };
            parts.queue = visionQueue;
            parts.hostTime = [] { return 100.0; };
            return parts;
        });
        facade->addObserver([this](VisionSubjectTracker::Property p) { notified.push_back(p); });
    }
};

VisionResult resultWith(std::vector<DetectedPerson> people, float confidence, std::string state)
{
    VisionResult r;
    r.candidates = std::move(people);
    r.confidence = confidence;
    // The same argument every time, so two results made here do not differ in their observation
    // and a repeat causes no notification for it.
    r.observation = VisionResult::noSubjectObservation(1);
    r.identityState = std::move(state);
    return r;
}

}  // namespace

TEST(VisionSubjectTracker, OneMainThreadHopForManyResults)
{
    FacadeRig rig;
    rig.build();
    std::vector<double> forwarded;
    rig.facade->setForwardHandler([&](const VisionResult& r) { forwarded.push_back(r.timing->framePTS); });
    for (int i = 1; i <= 10; ++i) {
        rig.facade->submitFrame(EngineRig::frameAt(i));
        rig.visionQueue->runUntilIdle();  // each frame processed before the next arrives
    }
    EXPECT_EQ(forwarded.size(), 10u);                 // the forward handler saw every result
    // The main queue has not run yet, so ten results share the task queued for the first.
    EXPECT_EQ(rig.mainQueue.pendingCount(), 1u);       // one publication task
    EXPECT_TRUE(rig.facade->resultSlot().inFlight());
    rig.mainQueue.runUntilIdle();
    EXPECT_FALSE(rig.facade->resultSlot().inFlight());
    // The last frame is frameAt(10); the nine earlier results were replaced in the slot before
    // publication.
    EXPECT_EQ(rig.facade->observation().timestamp, 10);  // the newest result
    EXPECT_EQ(rig.facade->identityState(), "idle");
}

TEST(VisionSubjectTracker, ObserversHearOnlyOfChanges)
{
    using P = VisionSubjectTracker::Property;
    FacadeRig rig;
    rig.build();
    // Draining the main queue after each result keeps results from coalescing, so every call is
    // compared with the one before it.
    auto publish = [&](const VisionResult& r) {
        rig.facade->handleResult(r);
        rig.mainQueue.runUntilIdle();
    };
    const VisionResult first = resultWith({person(0.1, 0.1, 0.2, 0.4)}, 0.5f, "tracking");
    publish(first);
    // Comparing whole vectors checks the order of notifications too. The locked box is absent
    // because this result has none.
    EXPECT_EQ(rig.notified, (std::vector<P>{P::candidates, P::trackingConfidence, P::observation, P::identityState}));
    const uint64_t version = rig.facade->version();

    rig.notified.clear();
    publish(first);  // equal result: nothing
    VisionResult moved = first;
    moved.candidates[0].boundingBox.x = 0.3;  // same identifiers, moved boxes: nothing
    publish(moved);
    EXPECT_TRUE(rig.notified.empty());
    EXPECT_EQ(rig.facade->version(), version);
    EXPECT_EQ(rig.facade->candidates()[0].boundingBox.x, 0.3);  // still stored

    VisionResult locked = moved;
    locked.lockedBox = NormalizedRect{0.1, 0.1, 0.2, 0.4};
    // Confidence goes from 0.5 to NaN, a change reported alongside the new box. The candidates are
    // the same as in the last result and stay silent.
    locked.confidence = std::nanf("");
    publish(locked);
    EXPECT_EQ(rig.notified, (std::vector<P>{P::lockedBox, P::trackingConfidence}));
    rig.notified.clear();
    publish(locked);  // a NaN confidence is never the same
    EXPECT_EQ(rig.notified, (std::vector<P>{P::trackingConfidence}));
}

TEST(VisionSubjectTracker, ResultArrivingDuringPublicationIsPickedUp)
{
    FacadeRig rig;
    rig.build();
    int published = 0;
    rig.facade->addObserver([&](VisionSubjectTracker::Property p) {
        // Reacting to one property counts each publication once, provided the identity text
        // changed.
        if (p != VisionSubjectTracker::Property::identityState) return;
        // A result arriving while the task publishes: no second task, the same one takes it.
        if (++published == 1) rig.facade->handleResult(resultWith({}, 0, "lost 1.0 s"));
    });
    rig.facade->handleResult(resultWith({}, 0, "coasting 0.1 s"));
    rig.mainQueue.runUntilIdle();
    EXPECT_EQ(published, 2);
    EXPECT_EQ(rig.facade->identityState(), "lost 1.0 s");
    EXPECT_FALSE(rig.facade->resultSlot().inFlight());
    EXPECT_EQ(rig.mainQueue.pendingCount(), 0u);
}

TEST(VisionSubjectTracker, SettingsAndSwitches)
{
    {
        FacadeRig rig;  // nothing saved: the default tracker, re-identification off
        rig.build();
        EXPECT_EQ(rig.builtFor, HotPathChoice::vision);
        EXPECT_FALSE(rig.facade->engine().reidEnabled());
    }
    FacadeRig rig;
    // Both settings must be saved before build, since the tracker choice is made while the facade
    // is being created.
    rig.defaults.setValue(hotPathTrackerDefaultsKey, "fear");
    rig.defaults.setValue(VisionSubjectTracker::reidGateDefaultsKey, true);
    rig.build();
    EXPECT_EQ(rig.builtFor, HotPathChoice::fear);
    EXPECT_TRUE(rig.facade->engine().reidEnabled());
    // The provider count is read only after the vision queue has drained.
    rig.visionQueue->runUntilIdle();
    EXPECT_EQ(rig.script.providersMade, 1);

    rig.facade->setAutoSelectLargest(true);
    EXPECT_TRUE(rig.facade->engine().autoSelect());
    // Drops whatever the first switch reported, so the check below covers just the repeated call.
    rig.notified.clear();
    rig.facade->engine().setAutoSelect(false);  // engine changed behind the facade's back
    rig.facade->setAutoSelectLargest(true);     // same value: no notification, still reaches the engine
    EXPECT_TRUE(rig.notified.empty());
    EXPECT_TRUE(rig.facade->engine().autoSelect());
}

TEST(VisionSubjectTracker, EventsSurviveCoalescingAndArePublishedOnce)
{
    using Property = VisionSubjectTracker::Property;
    FacadeRig rig;
    rig.build();
    VisionResult moved = resultWith({}, 0.9f, "tracking");
    moved.events.push_back({VisionEvent::Kind::lockTakenUpAgain, 1, VisionEvent::lockTakenUpAgainText});
    rig.facade->handleResult(moved);
    rig.facade->handleResult(resultWith({}, 0.9f, "tracking"));  // replaces it before publication
    rig.mainQueue.runUntilIdle();
    // The second result carried no events, yet the event of the replaced one is still delivered.
    EXPECT_EQ(rig.facade->events(), moved.events);
    // Counted instead of comparing the whole list, because the first publication reports other
    // changed properties as well.
    EXPECT_EQ(std::count(rig.notified.begin(), rig.notified.end(), Property::events), 1);

    rig.notified.clear();
    rig.facade->handleResult(resultWith({}, 0.9f, "tracking"));
    rig.mainQueue.runUntilIdle();
    // A result without events does not announce the earlier event again, nor report that the list
    // became empty.
    EXPECT_EQ(std::count(rig.notified.begin(), rig.notified.end(), Property::events), 0);
}

TEST(VisionSubjectTracker, ReleasedFacadeEndsQuietly)
{
    FacadeRig rig;
    rig.build();
    rig.facade->handleResult(resultWith({}, 0, "idle"));
    std::weak_ptr<VisionSubjectTracker> weak = rig.facade;
    // Taken before the reset so that the engine outlives the facade and can still process a frame
    // below.
    auto engine = rig.facade->engine().shared_from_this();
    rig.facade.reset();
    // Expires although a publication is still queued and the engine is alive, which shows that
    // neither of them owns the facade.
    EXPECT_TRUE(weak.expired());
    rig.mainQueue.runUntilIdle();  // the publication finds nothing to publish to
    engine->submitFrame(EngineRig::frameAt(1));
    rig.visionQueue->runUntilIdle();  // the engine's handler finds the facade gone
}
