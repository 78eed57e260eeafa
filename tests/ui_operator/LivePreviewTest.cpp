// The live preview over a model on a manual clock: what one update takes from the engine's
// loop output, the easing and its lock edge, the stillness band's fade, the frames it shows
// and skips, and the preview pane around it: its cards, status panel, motion badge, shade and
// click-to-lock.
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/camera/FakeCameraBackend.hpp"
#include "Varn/ui/operator/LivePreviewView.hpp"
#include "Varn/ui/operator/OperatorPreviewView.hpp"
#include "Varn/vision/FrameImage.hpp"

#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

namespace varn::test {
namespace {

using ui::LivePreviewView;
using ui::OperatorPreviewView;
using ui::PreviewContent;
using ui::Tone;

DetectedPerson person(double x, double y, double w, double h)
{
    DetectedPerson p;
    p.boundingBox = {x, y, w, h};
    p.confidence = 0.9f;
    return p;
}

struct LivePreviewTest : OperatorUiFixture {
    std::unique_ptr<LivePreviewView> live;

    void make(QSize size = {400, 225})
    {
        build();
        live = std::make_unique<LivePreviewView>(harness.model, harness.clock);
        live->resize(size);
    }
    void output(const LoopOutput& out) { harness.engine().outputBox.set(out); }
    void tick(double dt = 1.0 / 60)
    {
        harness.clock.advance(dt);
        live->updatePreview();
    }
};

TEST_F(LivePreviewTest, CandidatesFollowTheLoopOutput)
{
    make();
    LoopOutput out;
    for (int i = 0; i < 5; ++i) out.candidates.push_back(person(0.1 * i, 0.5, 0.1, 0.5));
    output(out);
    tick();
    ASSERT_EQ(live->overlay().candidates.size(), 5u);
    EXPECT_EQ(live->overlay().candidates[2], QRectF(80, 0, 40, 112.5));
    out.candidates.resize(2);
    output(out);
    tick();
    EXPECT_EQ(live->overlay().candidates.size(), 2u);
}

TEST_F(LivePreviewTest, SubjectBoxEasesAndTheLockEdgeResetsIt)
{
    make({400, 225});
    LoopOutput out;
    out.locked = true;
    out.trackingEnabled = true;
    out.smoothedLockedVisionBox = NormalizedRect{0.4, 0.2, 0.2, 0.6};
    out.headVisionPoint = NormalizedPoint{0.5, 0.75};
    out.headBoxSize = NormalizedSize{0.05, 0.1};
    out.panTrim = 0.2;
    out.panLeadOffset = -0.1;
    output(out);
    // The first update after the view is shown: no easing.
    tick(0);
    ASSERT_TRUE(live->overlay().subjectBox);
    EXPECT_EQ(*live->overlay().subjectBox, QRectF(160, 45, 80, 135));
    EXPECT_TRUE(live->overlay().subjectTracked);
    ASSERT_TRUE(live->overlay().headBox);
    // Centred on the point, raised by 5 % of its height.
    EXPECT_NEAR(live->overlay().headBox->center().x(), 200, 1e-9);
    EXPECT_NEAR(live->overlay().headBox->center().y(), (1 - 0.75 - 0.005) * 225, 1e-9);
    // The target line at 55 % of the picture's width.
    ASSERT_TRUE(live->overlay().targetLineX);
    EXPECT_DOUBLE_EQ(*live->overlay().targetLineX, 220);

    // A small move eases at 60 Hz: about 15 % of the way.
    out.smoothedLockedVisionBox = NormalizedRect{0.5, 0.2, 0.2, 0.6};
    output(out);
    tick();
    EXPECT_NEAR(live->overlay().subjectBox->x(), 160 + 40 * (1 - std::exp(-1.0 / 6)), 1e-6);
    // A pause of the display longer than 0.1 s eases as if 0.1 s had passed.
    const double before = live->overlay().subjectBox->x();
    tick(0.5);
    EXPECT_NEAR(live->overlay().subjectBox->x(), before + (200 - before) * (1 - std::exp(-1.0)), 1e-6);

    // Lost lock: the raw box in orange, drawn at its place, no head, no target line.
    out.locked = false;
    out.smoothedLockedVisionBox.reset();
    out.rawLockedVisionBox = NormalizedRect{0.1, 0.2, 0.2, 0.6};
    output(out);
    tick();
    ASSERT_TRUE(live->overlay().subjectBox);
    EXPECT_EQ(*live->overlay().subjectBox, QRectF(40, 45, 80, 135));
    EXPECT_FALSE(live->overlay().subjectTracked);
    EXPECT_FALSE(live->overlay().headBox);
    EXPECT_FALSE(live->overlay().targetLineX);

    // No box at all: nothing drawn from stale values.
    out.rawLockedVisionBox.reset();
    output(out);
    tick();
    EXPECT_FALSE(live->overlay().subjectBox);
}

TEST_F(LivePreviewTest, StillnessBandFadesAfterTheSettingChanges)
{
    make({400, 225});
    LoopOutput out;
    out.panStillnessHalfWidthNormalized = 0.1;
    output(out);
    tick();
    ASSERT_TRUE(live->overlay().stillnessBand);
    // Drawn without a lock, around the target: 0.5 × 400 ± 400 × 0.1 × 0.5.
    EXPECT_DOUBLE_EQ(live->overlay().stillnessBand->first, 180);
    EXPECT_DOUBLE_EQ(live->overlay().stillnessBand->second, 220);
    EXPECT_DOUBLE_EQ(live->overlay().stillnessAlpha, 22.0 / 64);

    model().setStillnessZone(0.7);
    tick(0.25);
    EXPECT_DOUBLE_EQ(live->overlay().stillnessAlpha, 45.0 / 64);  // 0.7, to the nearest 1/64
    tick(0.65);  // 0.9 s after the change: halfway down
    EXPECT_DOUBLE_EQ(live->overlay().stillnessAlpha, std::round(0.525 * 64) / 64);
    tick(0.5);
    EXPECT_DOUBLE_EQ(live->overlay().stillnessAlpha, 22.0 / 64);

    out.panStillnessHalfWidthNormalized = 0;
    output(out);
    tick();
    EXPECT_FALSE(live->overlay().stillnessBand);
}

TEST_F(LivePreviewTest, OnTheVirtualRigTheCropWindowFramesTheTargetBandAndDecorations)
{
    struct Case {
        const char* name;
        bool virtualRig;
        std::optional<QRectF> crop;  // in the 400 × 225 picture
        double target;
        QRectF decorated;
    };
    // The window (0.5, 0.25, 0.4, 0.5) of the frame, trim 0.2, stillness half-width 0.1.
    const Case cases[] = {
        {"physical rig: the whole picture", false, std::nullopt, 400 * 0.6, QRectF(0, 0, 400, 225)},
        {"virtual rig: the crop window", true, QRectF(200, 56.25, 160, 112.5), 200 + 160 * 0.6,
         QRectF(200, 56.25, 160, 112.5)},
    };
    make();
    for (const Case& c : cases) {  // in order: the second case switches the model over
        SCOPED_TRACE(c.name);
        if (c.virtualRig) model().useVirtualRig();
        QRectF decorated;
        live->setDecorations([&](QPainter&, const QRectF& framed) { decorated = framed; });
        LoopOutput out;
        out.cropRect = {0.5, 0.25, 0.4, 0.5};
        out.locked = out.trackingEnabled = true;
        out.panTrim = 0.2;
        out.panStillnessHalfWidthNormalized = 0.1;
        output(out);
        tick();
        EXPECT_EQ(live->overlay().cropWindow, c.crop);
        ASSERT_TRUE(live->overlay().targetLineX);
        EXPECT_DOUBLE_EQ(*live->overlay().targetLineX, c.target);
        const double half = (c.crop ? c.crop->width() : 400) * 0.1 * 0.5;
        ASSERT_TRUE(live->overlay().stillnessBand);
        EXPECT_DOUBLE_EQ(live->overlay().stillnessBand->first, c.target - half);
        live->grab();
        EXPECT_EQ(decorated, c.decorated);
    }
}

TEST_F(LivePreviewTest, WithTheModelGoneAnUpdateDoesNothing)
{
    make();
    LoopOutput out;
    out.candidates.push_back(person(0.1, 0.1, 0.2, 0.2));
    output(out);
    tick();
    harness.model->stop();
    harness.model.reset();
    harness.queue->runUntilIdle();
    tick();
    EXPECT_EQ(live->overlay().candidates.size(), 1u);
}

TEST(PreviewFrameFeed, ShowsTheNewestFrameAndCountsTheRest)
{
    const auto feed = ui::PreviewFrameFeed::create();
    feed->setTargetSize(QSize(160, 90));
    const cv::Mat grey(180, 320, CV_8UC3, cv::Scalar(40, 140, 200));
    for (int i = 0; i < 5; ++i) feed->offer(vision::frameFromImage(grey, 0.1 * i, 0.1 * i, /*nv12*/ true));
    // The conversion runs on its own thread: wait for a picture, generously.
    std::optional<ui::PreviewPicture> picture;
    for (int i = 0; i < 500 && !picture; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (feed->counters().converted + feed->counters().skipped >= 5 || feed->counters().converted > 0)
            picture = feed->take();
    }
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->image.size(), QSize(160, 90));
    EXPECT_EQ(picture->frameSize, QSize(320, 180));
    // NV12 back to RGB: the colour survives (B 40, G 140, R 200), within rounding.
    const QRgb px = picture->image.pixel(80, 45);
    EXPECT_NEAR(qRed(px), 200, 6);
    EXPECT_NEAR(qGreen(px), 140, 6);
    EXPECT_NEAR(qBlue(px), 40, 6);
    // Nothing is queued: every frame was converted once and shown, or skipped.
    for (int i = 0; i < 500; ++i) {
        const auto c = feed->counters();
        if (c.converted + c.skipped >= 5 && c.shown + c.skipped >= 5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (auto more = feed->take()) picture = more;
    }
    const auto c = feed->counters();
    EXPECT_EQ(c.delivered, 5u);
    EXPECT_EQ(c.shown + c.skipped, 5u);
    EXPECT_GE(c.shown, 1u);
}

TEST(PreviewPane, CameraStatesOnTheDesktop)
{
    using Auth = CameraAuthState;
    struct Case {
        Auth auth;
        bool running, named;
        PreviewContent content;
    };
    const Case cases[] = {
        {Auth::notDetermined, false, false, PreviewContent::starting},
        {Auth::authorized, false, false, PreviewContent::starting},
        {Auth::authorized, true, false, PreviewContent::live},
        // A device name already counts as running.
        {Auth::authorized, false, true, PreviewContent::live},
        {Auth::denied, false, false, PreviewContent::noAccess},
        {Auth::restricted, false, false, PreviewContent::noAccess},
        {Auth::noDevice, false, false, PreviewContent::noCamera},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OperatorPreviewView::contentFor(c.auth, c.running, c.named), c.content) << toString(c.auth);

    const auto denied = OperatorPreviewView::cardFor(PreviewContent::noAccess);
    EXPECT_EQ(denied.title, "Camera access denied");
    EXPECT_TRUE(denied.message.contains("“video” group"));
    EXPECT_TRUE(denied.message.contains(OperatorPreviewView::fixCommand));
    EXPECT_TRUE(denied.offersFix);
    EXPECT_EQ(denied.tone, Tone::red);
    EXPECT_EQ(OperatorPreviewView::cardFor(PreviewContent::noCamera).title, "No camera found");
    EXPECT_EQ(OperatorPreviewView::cardFor(PreviewContent::starting).title, "Starting camera…");
}

TEST(PreviewPane, StatusPanelMotionBadgeAndShade)
{
    OperatorReadout::State s;
    OperatorReadout::Motion m;
    m.confidence = 0.874;
    m.errorX = -0.123;
    m.panVelocityCommand = 4.6;
    struct Case {
        bool tracking, locked, nobody;
        Tone dot;
        const char* headline;
        bool telemetry;
    };
    const Case cases[] = {
        {false, true, false, Tone::secondary, "TRACKING OFF", false},
        {true, true, false, Tone::green, "LOCKED", true},
        {true, false, true, Tone::orange, "SEARCHING — no people detected", false},
        {true, false, false, Tone::orange, "SEARCHING — tap a person to lock", false},
    };
    for (const Case& c : cases) {
        s.trackingEnabled = c.tracking;
        s.locked = c.locked;
        s.candidatesEmpty = c.nobody;
        const auto status = ui::PreviewStatus::of(s, m);
        EXPECT_EQ(status.headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(status.dot, c.dot);
        EXPECT_EQ(!status.telemetry.isEmpty(), c.telemetry);
    }
    s.trackingEnabled = s.locked = true;
    EXPECT_EQ(ui::PreviewStatus::of(s, m).telemetry, "conf 87% · errX -0.12 · pan +5°/s");

    struct Motion {
        double pan, tilt;
        std::vector<ui::MotionBadge::Item> items;
    };
    const Motion motions[] = {
        {0.1, 0.05, {}},
        {-12.34, 0, {{"arrow.left", "12°/s"}}},
        {9.96, -0.2, {{"arrow.right", "10.0°/s"}, {"arrow.up", "0.2°/s"}}},
        {0, 3, {{"arrow.down", "3.0°/s"}}},
    };
    for (const Motion& c : motions) EXPECT_EQ(ui::MotionBadge::of(c.pan, c.tilt).items, c.items) << c.pan;

    // leadRoomMax 0 counts as 0.01: any offset above 0.02 is at full strength.
    const auto full = ui::LookingRoomShade::of(s, -0.03, 0);
    EXPECT_TRUE(full.shown);
    EXPECT_FALSE(full.mintOnLeft);
    EXPECT_DOUBLE_EQ(full.opacity, 0.18);
    const auto half = ui::LookingRoomShade::of(s, 0.1, 0.2);
    EXPECT_TRUE(half.mintOnLeft);
    EXPECT_DOUBLE_EQ(half.opacity, 0.09);
    EXPECT_FALSE(ui::LookingRoomShade::of(s, 0.02, 0.2).shown);
    s.trackingEnabled = false;
    EXPECT_FALSE(ui::LookingRoomShade::of(s, 0.3, 0.2).shown);
}

// The pane on a session whose fake camera sees two people; the perception fakes start their
// per-frame tracker on the person a tap picks.
struct PreviewPaneTest : OperatorUiFixture {
    std::unique_ptr<ui::OperatorChangeFeed> feed;
    std::unique_ptr<OperatorPreviewView> pane;

    void open(FrameSize cameraSize)
    {
        FakeCameraBackend::Camera camera;
        camera.info = {"stage-cam", "Stage cam", false};
        camera.size = cameraSize;
        harness.cameraBackend->attach(camera);
        build();
        feed = std::make_unique<ui::OperatorChangeFeed>(model());
        pane = std::make_unique<OperatorPreviewView>(harness.model, *feed, harness.clock);
        pane->resize(820, 500);
        model().start();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            harness.queue->advance(1.0 / 60);
            feed->flush();
            pane->live()->updatePreview();
        }
    }
    void deliverFrame()
    {
        const cv::Mat black = cv::Mat::zeros(48, 64, CV_8UC3);
        const double now = harness.clock.monotonicSec();
        harness.cameraBackend->deliverFrame("stage-cam", vision::frameFromImage(black, now, now).pixelBuffer, now);
        harness.queue->advance(1.0 / 30);
    }
};

TEST_F(PreviewPaneTest, ClickLocksThePersonUnderThePointer)
{
    open({640, 480});
    EXPECT_EQ(pane->content(), PreviewContent::live);
    EXPECT_EQ(pane->deviceName()->text(), "Stage cam");
    // A 4:3 camera in the 16:9 area: bars left and right.
    const QRectF video = pane->live()->videoRect();
    EXPECT_GT(video.left(), 50);
    EXPECT_NEAR(video.width() / video.height(), 4.0 / 3, 1e-3);

    const DetectedPerson left = person(0.1, 0.2, 0.2, 0.6);
    const DetectedPerson right = person(0.6, 0.2, 0.2, 0.6);
    harness.vision.people = {left, right};
    deliverFrame();

    // A click on a bar goes nowhere.
    pane->clickLiveArea(QPointF(video.left() / 2, video.center().y()));
    deliverFrame();
    EXPECT_TRUE(harness.vision.starts.empty());

    // A click on the right person: (0.7, 0.5) in the picture, top-left origin.
    pane->clickLiveArea(QPointF(video.left() + 0.7 * video.width(), video.top() + 0.5 * video.height()));
    deliverFrame();
    deliverFrame();
    ASSERT_FALSE(harness.vision.starts.empty());
    EXPECT_NEAR(harness.vision.starts.back().midX(), right.boundingBox.midX(), 1e-9);
}

TEST_F(PreviewPaneTest, CardsFollowTheCamera)
{
    open({1280, 720});
    EXPECT_EQ(pane->card(), nullptr);
    harness.cameraBackend->detach("stage-cam");
    settle();
    EXPECT_EQ(pane->content(), PreviewContent::noCamera);
    ASSERT_NE(pane->card(), nullptr);
    EXPECT_FALSE(pane->live()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->card()->findChild<QLabel*>("title")->text(), "No camera found");
}

}  // namespace
}  // namespace varn::test
