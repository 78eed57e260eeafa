#include "EngineFakes.hpp"

#include "Varn/vision/ImageGeometry.hpp"
#include "core/base/Log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace varn;
using namespace varn::testing;

namespace {

constexpr double frameDt = 1.0 / 30;

}  // namespace

TEST(VisionEngineMailbox, NewestFrameWinsAndDrainEndsIdle)
{
    EngineRig rig;
    for (int i = 1; i <= 3; ++i) rig.engine->submitFrame(EngineRig::frameAt(i * frameDt));
    EXPECT_TRUE(rig.engine->frameSlot().busy());
    EXPECT_EQ(rig.queue->pendingCount(), 1u);  // one drain for three offers
    rig.queue->runUntilIdle();
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.results[0].timing->framePTS, 3 * frameDt);
    EXPECT_FALSE(rig.engine->frameSlot().busy());
    EXPECT_EQ(rig.engine->frameIndex(), 1);

    LatestFrameBox box;
    EXPECT_TRUE(box.offer(EngineRig::frameAt(1)));
    EXPECT_FALSE(box.offer(EngineRig::frameAt(2)));
    EXPECT_FALSE(box.offer(EngineRig::frameAt(3)));
    auto taken = box.takeOrFinish();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->frame.timestamp, 3);
    EXPECT_TRUE(box.busy());
    EXPECT_FALSE(box.takeOrFinish());
    EXPECT_FALSE(box.busy());
}

TEST(VisionEngineMailbox, ATapAppliesToTheFirstFrameOfferedAfterIt)
{
    // The operator acts while frame 1 is processed and the camera offers frame 2 at once, so the
    // drain is still busy and finds frame 2 waiting: the choice must apply to frame 2, never to a
    // later one (a replay tapping at a given frame has to give the same result every time).
    struct Case {
        const char* name;
        std::function<void(VisionEngine&)> act;  // during frame 1, before frame 2 is offered
        std::vector<bool> locked;                // per frame 1..3
    };
    const std::vector<Case> cases = {
        {"tap", [](VisionEngine& e) { e.selectSubject(0.5, 0.45); }, {false, true, true}},
        {"reset, then tap (a replay's next run)",
         [](VisionEngine& e) {
             e.reset();
             e.selectSubject(0.5, 0.45);
         },
         {false, true, true}},
        {"tap, then reset: the tap was on the old feed",
         [](VisionEngine& e) {
             e.selectSubject(0.5, 0.45);
             e.reset();
         },
         {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
        std::vector<bool> locked;
        rig.engine->setResultHandler([&](const VisionResult& r) {
            if (!r.timing) return;  // the reset result
            locked.push_back(r.observation.locked);
            if (locked.size() == 1) c.act(*rig.engine);
            if (locked.size() < 3) rig.engine->submitFrame(EngineRig::frameAt(double(locked.size() + 1) * frameDt));
        });
        rig.engine->submitFrame(EngineRig::frameAt(frameDt));
        rig.queue->runUntilIdle();
        EXPECT_EQ(locked, c.locked);
    }
}

TEST(VisionEngineMailbox, ResetDropsThePendingFrameAndResetsOnce)
{
    EngineRig rig;
    rig.feed(frameDt);
    rig.engine->submitFrame(EngineRig::frameAt(2 * frameDt));
    rig.engine->reset();
    rig.engine->submitFrame(EngineRig::frameAt(3 * frameDt));
    rig.queue->runUntilIdle();
    // Frame 1, then the reset result (no timing), then frame 3; frame 2 was dropped.
    ASSERT_EQ(rig.results.size(), 3u);
    EXPECT_FALSE(rig.results[1].timing);
    EXPECT_EQ(rig.results[1].identityState, "idle");
    EXPECT_EQ(rig.results[1].observation.timestamp, 0);
    ASSERT_TRUE(rig.results[2].timing);
    EXPECT_DOUBLE_EQ(rig.results[2].timing->framePTS, 3 * frameDt);
    EXPECT_EQ(rig.engine->frameIndex(), 2);  // a reset does not restart the count
}

TEST(VisionEngine, DetectionCadenceFollowsTheHint)
{
    EngineRig rig;
    for (int i = 1; i <= 9; ++i) rig.feed(i * frameDt);
    EXPECT_EQ(rig.script.detectionFrames, (std::vector<int>{3, 6, 9}));
    EXPECT_TRUE(std::isnan(rig.results[1].timing->lastDetectionFramePTS));
    EXPECT_DOUBLE_EQ(rig.results[4].timing->lastDetectionFramePTS, 3 * frameDt);

    // A lost subject asks for the fast cadence: detection on every even frame.
    EngineRig lost;
    lost.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    lost.engine->selectSubject(0.5, 0.45);
    lost.feed(frameDt);
    lost.script.people.clear();
    lost.script.loseOnTrack = true;
    double t = frameDt;
    while (lost.engine->cadenceHint() != DetectionCadence::fast) lost.feed(t += frameDt);
    lost.script.detectionFrames.clear();
    const int from = lost.script.framesSeen;
    for (int i = 0; i < 6; ++i) lost.feed(t += frameDt);
    for (int f : lost.script.detectionFrames) EXPECT_EQ(f % 2, 0) << f;
    EXPECT_EQ(lost.script.detectionFrames.size(), 3u) << from;
}

TEST(VisionEngine, TapSelectsNearestOrUnlocks)
{
    EngineRig rig;
    rig.script.people = {person(0.1, 0.2, 0.1, 0.4), person(0.6, 0.2, 0.1, 0.4)};
    // Outside every box but within 0.15 of the second person's centre (0.65, 0.4 -> top-left y 0.6).
    rig.engine->selectSubject(0.65 + 0.1, 0.6);
    const auto& r = rig.feed(frameDt);
    ASSERT_TRUE(r.lockedBox);
    EXPECT_NEAR(r.lockedBox->midX(), 0.65, 1e-9);
    EXPECT_EQ(r.identityState, "tracking");
    ASSERT_FALSE(rig.script.starts.empty());
    EXPECT_EQ(rig.script.starts[0], rig.script.people[1].boundingBox);

    rig.engine->selectSubject(0.4, 0.1);  // empty space: unlock
    const auto& after = rig.feed(2 * frameDt);
    EXPECT_FALSE(after.lockedBox);
    EXPECT_EQ(after.identityState, "idle");
    EXPECT_FALSE(after.observation.locked);
    EXPECT_EQ(after.candidates.size(), 2u);
}

TEST(VisionEngine, RefusedStartLeavesTheEngineIdle)
{
    EngineRig rig;
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.script.acceptStart = false;
    rig.engine->selectSubject(0.5, 0.45);
    const auto& r = rig.feed(frameDt);
    EXPECT_EQ(rig.script.starts.size(), 1u);
    EXPECT_FALSE(r.lockedBox);
    EXPECT_EQ(r.identityState, "idle");
}

TEST(VisionEngine, AutoSelectUsesThePreviousPassOnFramesWithoutDetection)
{
    EngineRig rig;
    rig.script.people = {person(0.05, 0.3, 0.1, 0.3), person(0.4, 0.3, 0.2, 0.5)};
    for (int i = 1; i <= 3; ++i) rig.feed(i * frameDt);  // detection on frame 3; still idle
    EXPECT_FALSE(rig.results.back().lockedBox);
    rig.engine->setAutoSelect(true);
    const auto& r = rig.feed(4 * frameDt);  // no detection on frame 4
    EXPECT_EQ(rig.script.detectionFrames, (std::vector<int>{3}));
    ASSERT_TRUE(r.lockedBox);
    EXPECT_NEAR(r.lockedBox->midX(), 0.5, 1e-9);  // the larger, central one
}

TEST(VisionEngine, ReanchorsTheHotPathOnDetections)
{
    EngineRig rig;
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.engine->selectSubject(0.5, 0.45);
    rig.feed(frameDt);
    // The tracker drifts; the next detection pass snaps it back onto the person.
    rig.script.trackAnswer = TrackedBox{{0.43, 0.3, 0.2, 0.5}, 0.8f};
    rig.feed(2 * frameDt);
    const size_t startsBefore = rig.script.starts.size();
    rig.feed(3 * frameDt);
    ASSERT_EQ(rig.script.starts.size(), startsBefore + 1);
    EXPECT_EQ(rig.script.starts.back(), rig.script.people[0].boundingBox);
    EXPECT_NEAR(rig.results.back().lockedBox->x, 0.4, 1e-9);

    rig.script.reanchors = false;
    rig.feed(4 * frameDt);
    rig.feed(5 * frameDt);
    rig.feed(6 * frameDt);
    EXPECT_EQ(rig.script.starts.size(), startsBefore + 1);
}

TEST(VisionEngine, RigMotionPrediction)
{
    const CommandedRigMotion pan{30, 0, 30, 20, 100};
    const auto s = VisionEngine::rigMotionShift(pan, 100.2, 1.0 / 30);
    EXPECT_NEAR(s.dx, -1.0 / 60, 1e-12);
    EXPECT_EQ(s.dy, 0);
    EXPECT_EQ(VisionEngine::rigMotionShift(pan, 100.51, 1.0 / 30).dx, 0);  // stale command
    EXPECT_EQ(VisionEngine::rigMotionShift(pan, 100.2, 0).dx, 0);
    EXPECT_EQ(VisionEngine::rigMotionShift(pan, 100.2, std::nan("")).dx, 0);
    EXPECT_NEAR(VisionEngine::rigMotionShift(pan, 100.2, 1.0).dx, -0.125, 1e-12);  // dt capped at 0.25
    EXPECT_EQ(VisionEngine::rigMotionShift(std::nullopt, 100.2, 1.0 / 30).dx, 0);
    const CommandedRigMotion tilt{0, -10, 30, 0, 100};  // fov floored at 0.1
    EXPECT_NEAR(VisionEngine::rigMotionShift(tilt, 100, 0.02).dy, 10 * 0.02 / 0.2, 1e-12);

    // Through the engine: a coasting subject moves with the predicted image shift.
    EngineRig rig;
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.engine->selectSubject(0.5, 0.45);
    rig.feed(frameDt);
    rig.script.people.clear();
    rig.script.loseOnTrack = true;
    rig.hostNow = 100;
    rig.engine->setCommandedRigMotion(pan);
    rig.feed(2 * frameDt);  // coasting now; the shift of this frame already applies
    const auto& r = rig.results.back();
    EXPECT_EQ(r.identityState->rfind("coasting", 0), 0u);
    EXPECT_NEAR(r.observation.centerX, 0.5 - 1.0 / 60, 1e-9);
    EXPECT_TRUE(r.lockedBox);
    EXPECT_FALSE(r.observation.headX);  // no head while coasting
    EXPECT_FALSE(r.headBoxWidth);
}

TEST(VisionEngine, HeadEstimateFromPoseWhileTracking)
{
    EngineRig rig;
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.script.heads = {HeadCandidate{{0.5, 0.75}, 0.06}};
    rig.engine->selectSubject(0.5, 0.45);
    double t = 0;
    for (int i = 0; i < 30; ++i) rig.feed(t += frameDt);
    // Detection every 0.1 s; the head step at most every 0.15 s, on frames between detection
    // frames (a detection frame already carries the person network).
    EXPECT_EQ(rig.script.detectionFrames.size(), 11u);  // the tap's frame and every third
    EXPECT_EQ(rig.script.headCalls, 5);
    for (int f : rig.script.headFrames)
        EXPECT_EQ(std::count(rig.script.detectionFrames.begin(), rig.script.detectionFrames.end(), f), 0) << f;
    const auto& r = rig.results.back();
    ASSERT_TRUE(r.observation.headX);
    EXPECT_NEAR(*r.observation.headX, 0.5, 0.01);
    EXPECT_NEAR(*r.observation.headY, 0.25, 0.03);
    ASSERT_TRUE(r.headBoxWidth);
}

TEST(VisionEngine, PoseStepLooksOnlyAroundTheSubject)
{
    EngineRig rig;
    rig.script.people = {person(0.05, 0.3, 0.1, 0.4), person(0.4, 0.3, 0.1, 0.4), person(0.8, 0.3, 0.1, 0.4)};
    rig.engine->selectSubject(0.45, 0.5);
    double t = 0;
    for (int i = 0; i < 10; ++i) rig.feed(t += frameDt);
    ASSERT_GT(rig.script.headCalls, 0);
    EXPECT_EQ(rig.script.headPeople, 1u);
}

TEST(VisionEngine, HotPathChoiceReplacesOnlyOnChange)
{
    EngineRig rig;
    rig.engine->setHotPathChoice(HotPathChoice::vision);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.script.resets, 0);
    rig.engine->setHotPathChoice(HotPathChoice::fear);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.script.resets, 1);
    EXPECT_EQ(rig.engine->hotPath().name(), "fear");
}

TEST(VisionEngine, ReIdentificationTeachesTemplateAndFiltersSimilarities)
{
    EngineRig rig;
    rig.engine->setReIDEnabled(true);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.script.providersMade, 1);  // created when switched on, before it is needed
    rig.script.people = {person(0.2, 0.3, 0.1, 0.5), person(0.7, 0.3, 0.1, 0.5)};
    rig.script.embeddingByX = {{0.25, {1, 0, 0}}, {0.75, {0, 1, 0}}};
    rig.engine->selectSubject(0.25, 0.45);
    rig.feed(frameDt);
    EXPECT_EQ(rig.engine->reidTemplate().galleryCount(), 1);  // seeded at the lock
    EXPECT_EQ(rig.results.back().identityState, "tracking");

    // Switching off keeps the provider; switching on again does not build another.
    rig.engine->setReIDEnabled(false);
    rig.engine->setReIDEnabled(true);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.script.providersMade, 1);
}

TEST(VisionEngine, ReIdentificationUnavailableIsShown)
{
    EngineRig rig;
    rig.script.providerStatus = ModelLoadStatus::failed;
    rig.engine->setReIDEnabled(true);
    rig.queue->runUntilIdle();
    const auto& idle = rig.feed(frameDt);
    EXPECT_EQ(idle.identityState, std::string("idle") + VisionEngine::reidUnavailableSuffix);
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.engine->selectSubject(0.5, 0.45);
    const auto& locked = rig.feed(2 * frameDt);
    EXPECT_EQ(locked.identityState, std::string("tracking") + VisionEngine::reidUnavailableSuffix);
    EXPECT_TRUE(rig.engine->reidTemplate().isEmpty());

    rig.engine->setReIDEnabled(false);
    EXPECT_EQ(rig.feed(3 * frameDt).identityState, "tracking");

    // While the model is still loading nothing is claimed.
    EngineRig loading;
    loading.script.providerStatus = ModelLoadStatus::loading;
    loading.engine->setReIDEnabled(true);
    loading.queue->runUntilIdle();
    EXPECT_EQ(loading.feed(frameDt).identityState, "idle");
}

TEST(VisionEngine, MissingPersonModelIsLoggedAndShownOnEveryResult)
{
    const std::string problem = "person model missing: Person/yolo-fastest-1.1_body.weights";
    std::vector<log::Entry> logged;
    log::setSink([&](const log::Entry& e) { logged.push_back(e); });
    EngineRig rig(problem);
    log::setSink(nullptr);
    EXPECT_EQ(rig.engine->modelProblem(), problem);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Error);
    EXPECT_NE(logged[0].message.find(problem), std::string::npos);

    const std::string remark = VisionEngine::statusSeparator + problem;
    EXPECT_EQ(rig.feed(frameDt).identityState, "idle" + remark);
    rig.script.people = {person(0.4, 0.3, 0.2, 0.5)};
    rig.engine->selectSubject(0.5, 0.45);
    EXPECT_EQ(rig.feed(2 * frameDt).identityState, "tracking" + remark);
    // Both remarks when re-identification fails as well.
    rig.script.providerStatus = ModelLoadStatus::failed;
    rig.engine->setReIDEnabled(true);
    EXPECT_EQ(rig.feed(3 * frameDt).identityState, "tracking" + remark + VisionEngine::reidUnavailableSuffix);

    EXPECT_TRUE(EngineRig().engine->modelProblem().empty());
}

TEST(VisionEnginePicking, Rules)
{
    const std::vector<DetectedPerson> people = {person(0.1, 0.1, 0.2, 0.4), person(0.5, 0.1, 0.2, 0.4)};
    // Left/bottom edge inside, right/top edge outside.
    EXPECT_EQ(VisionEngine::pickTapped(people, 0.1, 0.75), 0u);
    EXPECT_EQ(VisionEngine::pickTapped(people, 0.5, 0.75), 1u);
    // On the right edge of the first box the tap is outside it; the nearest centre then decides.
    EXPECT_EQ(VisionEngine::pickTapped(people, 0.3, 0.7), 0u);
    EXPECT_FALSE(VisionEngine::pickTapped(people, 0.95, 0.05));
    // A tap on a person standing in front of a larger box picks the one whose centre is nearer.
    const std::vector<DetectedPerson> overlapping = {person(0.1, 0.1, 0.4, 0.6), person(0.35, 0.1, 0.2, 0.4)};
    EXPECT_EQ(VisionEngine::pickTapped(overlapping, 0.45, 0.7), 1u);
    EXPECT_EQ(VisionEngine::pickTapped(overlapping, 0.2, 0.5), 0u);
    EXPECT_FALSE(VisionEngine::pickTapped({}, 0.5, 0.5));
    EXPECT_EQ(VisionEngine::pickLargestCentral(people), 1u);
    EXPECT_FALSE(VisionEngine::pickLargestCentral({}));

    // Boxes within reach of the subject's box, gaps measured edge to edge.
    EXPECT_EQ(VisionEngine::peopleNear(people, {0.32, 0.1, 0.05, 0.4}, 0.15, 4).size(), 2u);
    EXPECT_EQ(VisionEngine::peopleNear(people, {0.75, 0.1, 0.05, 0.4}, 0.15, 4).size(), 1u);
    EXPECT_EQ(VisionEngine::peopleNear(people, {0.9, 0.8, 0.05, 0.1}, 0.15, 4).size(), 0u);
    // In a crowd only the nearest are kept, the subject's own detection first: touching boxes
    // before those a gap away, and among the touching ones the one whose top lines up.
    const std::vector<DetectedPerson> street = {person(0.30, 0.1, 0.1, 0.4), person(0.52, 0.1, 0.1, 0.4),
                                                person(0.41, 0.1, 0.1, 0.4), person(0.48, 0.1, 0.1, 0.45),
                                                person(0.60, 0.1, 0.1, 0.4), person(0.44, 0.12, 0.1, 0.4)};
    const auto near = VisionEngine::peopleNear(street, {0.45, 0.1, 0.1, 0.4}, 0.15, 4);
    std::vector<double> lefts;
    for (const auto& p : near) lefts.push_back(p.boundingBox.x);
    EXPECT_EQ(lefts, (std::vector<double>{0.44, 0.41, 0.48, 0.52}));

    EXPECT_EQ(VisionEngine::overlapWithOthers({people[0]}, people[0].boundingBox), 0);
    const std::vector<DetectedPerson> crowd = {person(0.1, 0.1, 0.2, 0.4), person(0.2, 0.1, 0.2, 0.4), people[1]};
    EXPECT_NEAR(VisionEngine::overlapWithOthers(crowd, crowd[0].boundingBox), 1.0 / 3, 1e-12);
}

TEST(VisionEngine, ClothingColoursPullTheLockBackWhenTheHotPathSlipsOntoANeighbour)
{
    EngineRig rig;
    const NormalizedRect red{0.2, 0.2, 0.1, 0.6};
    const NormalizedRect far{0.7, 0.2, 0.1, 0.6}, beside{0.32, 0.2, 0.1, 0.6};
    auto scene = [&](const NormalizedRect& blue) {
        rig.picture = cv::Mat(90, 160, CV_8UC3, cv::Scalar(60, 60, 60));
        rig.picture(cv::Rect(vision::toPixels(red, rig.picture.size()))) = cv::Scalar(0, 0, 220);
        rig.picture(cv::Rect(vision::toPixels(blue, rig.picture.size()))) = cv::Scalar(220, 60, 0);
        rig.script.people = {person(red.x, red.y, red.width, red.height),
                             person(blue.x, blue.y, blue.width, blue.height)};
    };
    scene(far);
    rig.engine->selectSubject(0.25, 0.5);
    int n = 1;
    rig.feed(n * frameDt);
    ASSERT_TRUE(rig.results.back().lockedBox);
    // Alone for a while: the subject's colours and usual score are learnt.
    for (++n; n <= 30; ++n) rig.feed(n * frameDt);
    EXPECT_NEAR(rig.results.back().lockedBox->midX(), red.midX(), 1e-6);

    // The other person comes alongside and the hot-path tracker slips onto them.
    scene(beside);
    rig.script.trackAnswer = TrackedBox{beside, 0.9f};
    const size_t startsBefore = rig.script.starts.size();
    bool back = false;
    for (int k = 0; k < 6 && !back; ++k, ++n) {
        rig.feed(n * frameDt);
        back = rig.script.starts.size() > startsBefore && rig.script.starts.back() == red;
    }
    ASSERT_TRUE(back) << "no restart on the subject within two detection frames";
    ASSERT_TRUE(rig.results.back().lockedBox);
    EXPECT_NEAR(rig.results.back().lockedBox->midX(), red.midX(), 1e-6);
}

TEST(VisionEngine, ALockTakenUpAgainIsReportedOnceAndShownForAWhile)
{
    EngineRig rig;
    const NormalizedRect subject{0.2, 0.2, 0.1, 0.6};
    const cv::Scalar red(0, 0, 220), grey(60, 60, 60);
    auto scene = [&](bool present) {
        rig.picture = cv::Mat(90, 160, CV_8UC3, grey);
        rig.script.people.clear();
        if (!present) return;
        rig.picture(cv::Rect(vision::toPixels(subject, rig.picture.size()))) = red;
        rig.script.people = {person(subject.x, subject.y, subject.width, subject.height)};
    };
    // Followed alone for a while: the subject's colours and usual score are learnt.
    scene(true);
    rig.engine->selectSubject(0.25, 0.5);
    int n = 1;
    for (; n <= 30; ++n) rig.feed(n * frameDt);
    ASSERT_TRUE(rig.results.back().lockedBox);
    // Gone until reported lost, then back at the same place.
    scene(false);
    rig.script.loseOnTrack = true;
    while (rig.feed(n * frameDt).identityState->rfind("lost", 0) != 0) ++n;
    rig.script.loseOnTrack = false;
    scene(true);
    const std::string remark = std::string(VisionEngine::statusSeparator) + VisionEngine::lockTakenUpAgainRemark;
    std::optional<int> takenAt;
    int events = 0;
    for (const int last = n + 12; n <= last; ++n) {
        const VisionResult& r = rig.feed(n * frameDt);
        events += int(r.events.size());
        if (!takenAt && !r.events.empty()) {
            takenAt = n;
            EXPECT_EQ(r.events[0].kind, VisionEvent::Kind::lockTakenUpAgain);
            EXPECT_EQ(r.events[0].text, VisionEvent::lockTakenUpAgainText);
            EXPECT_DOUBLE_EQ(r.events[0].timestamp, n * frameDt);
            ASSERT_TRUE(r.lockedBox);
            EXPECT_NEAR(r.lockedBox->midX(), subject.midX(), 1e-6);
        }
        if (takenAt) {
            EXPECT_NE(r.identityState->find(remark), std::string::npos) << *r.identityState;
        }
    }
    ASSERT_TRUE(takenAt) << "the lock was never taken up again";
    EXPECT_EQ(events, 1);
    // The remark goes after a while.
    for (; n * frameDt < *takenAt * frameDt + VisionEngine::lockTakenUpAgainRemarkSec + 0.1; ++n) rig.feed(n * frameDt);
    EXPECT_EQ(rig.results.back().identityState->find(remark), std::string::npos) << *rig.results.back().identityState;
}

TEST(VisionEngine, ATapOnTheHalfHiddenOneOfTwoFoundAsOneBoxTakesThemWhenTheBoxSplits)
{
    // Two people walking together are detected as one box; the tap lands on the red one, off the
    // box's centre. The box's colours are mostly the blue one's in front; what was tapped is red.
    // Two seconds later they are found apart.
    EngineRig rig;
    const NormalizedRect red{0.30, 0.2, 0.06, 0.6}, blue{0.36, 0.2, 0.08, 0.6};
    const NormalizedRect pair{0.30, 0.2, 0.14, 0.6};
    rig.picture = cv::Mat(90, 160, CV_8UC3, cv::Scalar(60, 60, 60));
    rig.picture(cv::Rect(vision::toPixels(red, rig.picture.size()))) = cv::Scalar(0, 0, 220);
    rig.picture(cv::Rect(vision::toPixels(blue, rig.picture.size()))) = cv::Scalar(220, 60, 0);
    rig.script.people = {person(pair.x, pair.y, pair.width, pair.height)};
    rig.engine->selectSubject(red.midX(), 0.5);
    int n = 1;
    for (; n * frameDt < 2.0; ++n) ASSERT_TRUE(rig.feed(n * frameDt).lockedBox);
    EXPECT_NEAR(rig.results.back().lockedBox->width, pair.width, 1e-6);
    rig.script.people = {person(blue.x, blue.y, blue.width, blue.height), person(red.x, red.y, red.width, red.height)};
    std::vector<VisionEvent> events;
    for (const int last = n + 6; n <= last; ++n) {
        const VisionResult& r = rig.feed(n * frameDt);
        events.insert(events.end(), r.events.begin(), r.events.end());
    }
    ASSERT_EQ(events.size(), 1u) << "the lock narrows once, and says so once";
    EXPECT_EQ(events[0].kind, VisionEvent::Kind::lockMovedToTappedPerson);
    EXPECT_EQ(events[0].text, VisionEvent::lockNarrowedToTappedPersonText);
    EXPECT_EQ(rig.script.starts.back(), red);
    ASSERT_TRUE(rig.results.back().lockedBox);
    EXPECT_NEAR(rig.results.back().lockedBox->midX(), red.midX(), 1e-6);
}

TEST(VisionEngine, ATapOnSomebodyNotYetSeenMovesTheLockToThemWhenTheyAppear)
{
    // The tap lands off the centre of the only person detected, in front; the person meant
    // stands behind, undetected, and is seen a moment later centred on the tapped point.
    EngineRig rig;
    const DetectedPerson front = person(0.28, 0.34, 0.10, 0.46);
    const DetectedPerson frontWalkedOn = person(0.33, 0.34, 0.10, 0.46);
    const DetectedPerson behind = person(0.285, 0.50, 0.06, 0.28);
    rig.script.people = {front};
    rig.engine->selectSubject(0.315, 0.36);
    int n = 1;
    ASSERT_TRUE(rig.feed(n * frameDt).lockedBox);
    EXPECT_NEAR(rig.results.back().lockedBox->midX(), front.boundingBox.midX(), 1e-6);
    rig.script.people = {frontWalkedOn, behind};
    const std::string remark = std::string(VisionEngine::statusSeparator) + VisionEngine::lockMovedToTapRemark;
    std::vector<VisionEvent> events;
    for (++n; n <= 12; ++n) {
        const VisionResult& r = rig.feed(n * frameDt);
        events.insert(events.end(), r.events.begin(), r.events.end());
        if (events.empty()) continue;
        // From the frame it moved on, the lock shows the person behind and the status says why.
        ASSERT_TRUE(r.lockedBox);
        EXPECT_NEAR(r.lockedBox->midX(), behind.boundingBox.midX(), 1e-6);
        EXPECT_NEAR(r.lockedBox->height, behind.boundingBox.height, 1e-6);
        EXPECT_NE(r.identityState->find(remark), std::string::npos) << *r.identityState;
    }
    ASSERT_EQ(events.size(), 1u) << "the lock moves once, and says so once";
    EXPECT_EQ(events[0].kind, VisionEvent::Kind::lockMovedToTappedPerson);
    EXPECT_EQ(events[0].text, VisionEvent::lockMovedToTappedPersonText);
    EXPECT_EQ(rig.script.starts.back(), behind.boundingBox);
    // Lost soon after: the remark goes with the lock it spoke of.
    rig.script.people.clear();
    rig.script.loseOnTrack = true;
    while (rig.feed(n * frameDt).identityState->rfind("lost", 0) != 0) ++n;
    ASSERT_LT(n * frameDt, VisionEngine::lockMovedToTapRemarkSec);
    EXPECT_EQ(rig.results.back().identityState->find(remark), std::string::npos) << *rig.results.back().identityState;
}

TEST(VisionEngine, ATapOffEveryoneFoundLooksCloserForThePersonUnderIt)
{
    // One tall person in front and one small beside, found by the frame's pass; the tap lands
    // off the centre of the one in front, where a closer look finds (or does not) somebody small
    // standing behind them, scored low: the tap vouches for them.
    const DetectedPerson front = person(0.40, 0.10, 0.20, 0.80);         // centre (0.50, 0.50)
    const DetectedPerson behind = person(0.55, 0.58, 0.04, 0.14, 0.35f);  // centre (0.57, 0.35)
    const DetectedPerson frontAgain = person(0.41, 0.11, 0.19, 0.78);
    const DetectedPerson aside = person(0.70, 0.58, 0.04, 0.14);
    const DetectedPerson alone = person(0.83, 0.58, 0.04, 0.14);         // centre (0.85, 0.35)
    const DetectedPerson offCentre = person(0.56, 0.58, 0.04, 0.14);     // holds the tap, at its edge
    const DetectedPerson beside = person(0.505, 0.58, 0.04, 0.14);       // found, a step from the tap
    struct Case {
        const char* what;
        double x, y;
        std::vector<DetectedPerson> around;
        size_t looks;                                 // closer looks asked for
        std::optional<NormalizedRect> locked;         // the box the lock starts on
    };
    const std::vector<Case> cases = {
        {"somebody behind, under the tap", 0.57, 0.35, {behind}, 1, behind.boundingBox},
        {"the person in front again", 0.57, 0.35, {frontAgain}, 1, front.boundingBox},
        {"somebody, not under the tap", 0.57, 0.35, {aside}, 1, front.boundingBox},
        {"somebody, not centred on the tap", 0.57, 0.35, {offCentre}, 1, front.boundingBox},
        {"a tap on the centre of a box", 0.50, 0.52, {behind}, 0, front.boundingBox},
        {"somebody where nobody was found", 0.85, 0.35, {alone}, 1, alone.boundingBox},
        {"nobody where nobody was found", 0.85, 0.35, {}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.script.people = {front, beside};
        rig.script.around = c.around;
        rig.engine->selectSubject(c.x, c.y);
        const VisionResult& r = rig.feed(frameDt);
        EXPECT_EQ(rig.script.closerLooks.size(), c.looks);
        ASSERT_EQ(r.lockedBox.has_value(), c.locked.has_value());
        if (!c.locked) continue;
        EXPECT_EQ(rig.script.starts.back(), *c.locked);
        EXPECT_NEAR(r.lockedBox->midX(), c.locked->midX(), 1e-6) << "the subject keeps the box it was locked on";
    }
}

TEST(VisionEngine, ATapBesideEverybodyReleasesAndWaitsForTheNextTap)
{
    // The operator taps beside the one person detected while holding them: the subject is
    // released at once, and somebody found where the tap landed on the next detection frames is
    // not taken on the old tap's word: the operator taps them once they are outlined.
    const DetectedPerson far = person(0.50, 0.30, 0.06, 0.40);       // centre (0.53, 0.5): far from the tap
    const DetectedPerson entering = person(0.87, 0.30, 0.06, 0.40);  // the tapped point in their box
    EngineRig rig;
    rig.script.people = {far};
    rig.engine->selectSubject(0.53, 0.50);
    ASSERT_EQ(rig.feed(frameDt).identityState, "tracking");
    rig.engine->selectSubject(0.90, 0.50);
    EXPECT_EQ(rig.feed(2 * frameDt).identityState, "idle") << "a tap beside every person releases at once";
    rig.script.people = {far, entering};
    for (int n = 3; n <= 12; ++n) EXPECT_FALSE(rig.feed(n * frameDt).lockedBox) << "frame " << n;
    rig.engine->selectSubject(0.90, 0.50);
    EXPECT_TRUE(rig.feed(13 * frameDt).lockedBox) << "a tap on them once they are found";
    EXPECT_EQ(rig.script.starts.back(), entering.boundingBox);
}

TEST(VisionEngine, AReTapKeepsTheSubjectsLooksUnlessItClearlyChoseSomebodyElse)
{
    // The subject (red) is followed alone, then hides; while it is lost the operator taps again.
    // A tap just beside the one person detected (blue) picks them, but the subject's colours stay:
    // blue's are unlike them, the lock lets go of blue and takes the subject up again when it is
    // back. A tap on blue's middle chooses blue: the lock stays there.
    const NormalizedRect red{0.30, 0.2, 0.1, 0.6};
    const NormalizedRect blueFar{0.75, 0.2, 0.1, 0.6}, blueNear{0.42, 0.2, 0.1, 0.6};
    const struct {
        const char* tap;
        double x;
        double endsOnX;
    } cases[] = {
        {"just beside blue, where the subject stood", red.x + 0.09, red.midX()},
        {"on blue's middle", blueNear.midX(), blueNear.midX()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tap);
        EngineRig rig;
        auto scene = [&](bool redShown, const NormalizedRect& blue) {
            rig.picture = cv::Mat(90, 160, CV_8UC3, cv::Scalar(60, 60, 60));
            rig.script.people = {person(blue.x, blue.y, blue.width, blue.height)};
            rig.picture(cv::Rect(vision::toPixels(blue, rig.picture.size()))) = cv::Scalar(220, 60, 0);
            if (!redShown) return;
            rig.picture(cv::Rect(vision::toPixels(red, rig.picture.size()))) = cv::Scalar(0, 0, 220);
            rig.script.people.push_back(person(red.x, red.y, red.width, red.height));
        };
        scene(true, blueFar);
        rig.engine->selectSubject(red.midX(), 0.5);
        int n = 1;
        for (; n <= 45; ++n) rig.feed(n * frameDt);
        ASSERT_NEAR(rig.results.back().lockedBox->midX(), red.midX(), 1e-6);
        scene(false, blueNear);
        rig.script.loseOnTrack = true;
        for (const int last = n + 150; rig.feed(n * frameDt).identityState->rfind("lost", 0) != 0; ++n)
            ASSERT_LT(n, last) << "never reported lost";
        rig.script.loseOnTrack = false;

        rig.engine->selectSubject(c.x, 0.5);
        const int tappedAt = ++n;
        ASSERT_TRUE(rig.feed(n * frameDt).lockedBox);
        EXPECT_NEAR(rig.results.back().lockedBox->midX(), blueNear.midX(), 1e-6) << "the tap picks blue";
        // The subject is back once the tap's follow-up is over.
        for (++n; (n - tappedAt) * frameDt < 1.5; ++n) rig.feed(n * frameDt);
        scene(true, blueNear);
        for (const int last = n + 120; n <= last; ++n) rig.feed(n * frameDt);
        ASSERT_TRUE(rig.results.back().lockedBox) << *rig.results.back().identityState;
        EXPECT_NEAR(rig.results.back().lockedBox->midX(), c.endsOnX, 1e-6) << *rig.results.back().identityState;
    }
}
