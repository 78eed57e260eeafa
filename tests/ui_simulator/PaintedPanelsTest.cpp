// The painted panels rendered offscreen, with the pixels that matter checked.
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/HelpView.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"
#include "core/sim/Scenario.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

namespace varn::test {
namespace {

using ui::FieldSet;

// Each colour test compares channels with margins rather than exact values, so an antialiased or
// blended pixel still passes: (40, 200, 120) is greenish because 200 > 40 + 60 and 200 > 120 + 20.
bool greenish(const QColor& c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 20; }
bool orangeish(const QColor& c) { return c.red() > 150 && c.green() > 70 && c.green() < c.red() - 40 && c.blue() < 80; }
// Overlaps orangeish when green lies between 71 and 99: (220, 90, 40) passes both, while (255,
// 150, 0) is orangeish only. A pass here does not rule out the other.
bool reddish(const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
// The upper limit on red keeps white and light grey out, although both have plenty of blue and
// green.
bool cyanish(const QColor& c) { return c.blue() > 150 && c.green() > 100 && c.red() < 120; }
bool yellowish(const QColor& c) { return c.red() > 180 && c.green() > 140 && c.blue() < 100; }

// Any pixel within `radius` of a point that passes the test.
template <class Test>
bool near(const QImage& image, QPointF at, int radius, Test test)
{
    // The search covers a square, not a circle: radius 2 looks at 5 by 5 pixels around the rounded
    // point.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
            // The bounds check has to come first, since points near an edge reach outside: x 598
            // with radius 3 goes up to 601 in an image 600 wide.
            if (image.rect().contains(p) && test(image.pixelColor(p))) return true;
        }
    return false;
}

// A quiet start makes positions predictable, so the tests can work out from the model where a
// pixel should be and allow only a few pixels of tolerance.
struct PaintedPanels : SimulatorFixture {
    PaintedPanels()
    {
        // A subject standing still straight ahead, without sway.
        model->setMotion(SubjectMotion::staticHold);
        model->setSubjectCenterDeg(0);
        model->setSwayAmplitudeDeg(0);
        model->setDetectionNoiseSigma(0);
    }
};

TEST_F(PaintedPanels, ChartDrawsBandAndZeroLineThenTheTraces)
{
    ui::TelemetryChart chart(*model);
    chart.resize(600, 220);
    // Rendered before the model advances, so this image holds the chart's background without a
    // single sample.
    QImage image = render(chart);
    const double h = 220;
    const QColor zero = image.pixelColor(300, int(h / 2));
    EXPECT_GT(zero.red(), ui::greyLevel(0.06).red() + 30);  // the white zero line
    // 0.03 lies just off zero, so the pixel falls inside the band and not on the white line at
    // half height.
    const QColor band = image.pixelColor(300, int(ui::TelemetryChart::yOf(0.03, h)));
    EXPECT_GT(band.green(), band.red() + 8);  // the green stillness band
    EXPECT_FALSE(near(image, QPointF(598, h / 2), 3, yellowish));  // no samples, no traces

    // Moving the subject off centre gives the traces something to show away from the zero line.
    model->setSubjectCenterDeg(12);
    advance(90);
    image = render(chart);
    // The newest sample sits at the right edge, where the empty chart above had no yellow. Error
    // is plotted as it is; velocity is divided by vMax first, so both share one vertical scale.
    const double lastError = model->telemetry().back().error;
    EXPECT_TRUE(near(image, QPointF(598, ui::TelemetryChart::yOf(lastError, h)), 2, yellowish));
    // A sample's x depends on its age relative to the newest one, so the last time is passed along
    // with its own.
    const TelemetrySample& middle = model->telemetry()[model->telemetry().size() / 2];
    const QPointF velocityAt(ui::TelemetryChart::xOf(middle.time, model->telemetry().back().time, 600),
                             ui::TelemetryChart::yOf(middle.velocity / model->params().vMax, h));
    EXPECT_TRUE(near(image, velocityAt, 2, cyanish));

    chart.resize(1, 40);  // too narrow to draw in: only the background
    image = render(chart);
    EXPECT_EQ(image.width(), 1);
}

TEST_F(PaintedPanels, RigShowsHeadingWedgeAndSubject)
{
    ui::VirtualRigView rig(*model);
    rig.resize(300, 330);
    rig.show();
    advance(30);
    // The drawing is a widget of its own inside the rig, so its measures come from the rendered
    // image and not from the 300 by 330 given to the rig.
    QImage image = render(*rig.drawing());
    const double side = std::min(image.width(), image.height());
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    const double r = ui::VirtualRigView::ringRadius(side, side);
    // Heading 0: the dashed cyan line runs straight up; the subject sits on it.
    EXPECT_TRUE(near(image, ui::VirtualRigView::compassPoint(centre, 0, r * 0.6), 2, cyanish));
    // The same distance from the centre at 90 degrees must be free of cyan, which shows that the
    // first hit was a line and not a ring.
    EXPECT_FALSE(near(image, ui::VirtualRigView::compassPoint(centre, 90, r * 0.6), 2, cyanish));
    EXPECT_TRUE(greenish(image.pixelColor(ui::VirtualRigView::compassPoint(centre, 0, r - 4).toPoint())));

    model->setManualLost(true);
    advance(1);
    image = render(*rig.drawing());
    // The angle is read from the model again after the advance instead of being taken as 0.
    EXPECT_TRUE(reddish(image.pixelColor(ui::VirtualRigView::compassPoint(centre, model->subjectWorldAngleDeg(), r - 4).toPoint())));
}

TEST_F(PaintedPanels, TrackingViewPlacesSubjectTargetAndLookingRoom)
{
    ui::CameraFrameView view(*model);
    view.resize(960, 600);
    advance(60);
    // The view is refreshed after every change to the model and before rendering; painting alone
    // is not relied on to pick up the new state.
    view.refresh(FieldSet::all());
    QImage image = render(view);
    // The geometry helpers count from the frame's own left edge, so frame.left() and frame.top()
    // are added to get image coordinates. The view keeps its size, so this rectangle serves all
    // three renders.
    const QRectF frame = view.frameRect();
    const double w = frame.width();
    const double h = frame.height();
    const QPointF subject(frame.left() + ui::framegeometry::subjectX(w, model->apparentErrorX()), frame.top() + h / 2 + 6 + 20);
    EXPECT_TRUE(greenish(image.pixelColor(subject.toPoint())));
    // No trim and no lead: no target marker at the top of the centre line.
    EXPECT_FALSE(near(image, QPointF(frame.left() + w / 2, frame.top() + 6), 2, cyanish));

    // Trim and loss are set together so that one render shows both the target marker and the lost
    // subject's colour.
    model->setPanTrim(0.3);
    model->setManualLost(true);
    advance(1);
    view.refresh(FieldSet::all());
    image = render(view);
    // The lead offset is read after the advance and added in through targetX, because the marker
    // depends on trim and lead together.
    const double target = frame.left() + ui::framegeometry::targetX(w, 0.3, model->panLeadOffset());
    EXPECT_TRUE(near(image, QPointF(target, frame.top() + 7), 1, cyanish));  // the marker's triangle
    const QPointF lost(frame.left() + ui::framegeometry::subjectX(w, model->apparentErrorX()), frame.top() + h / 2 + 26);
    EXPECT_TRUE(orangeish(image.pixelColor(lost.toPoint())));

    // A walking subject gets mint shading on the side it walks to, strongest at the edge.
    model->setManualLost(false);
    model->setPanTrim(0);
    model->applyScenario(*Scenario::find("fastcross"));
    int side = 0;
    // Advances until the model is locked and the subject walks in a clear direction, for at most
    // 600 rounds. A positive side means right, a negative one left.
    for (int i = 0; i < 600 && side == 0; ++i) {
        advance(1);
        side = model->locked() ? ui::framegeometry::walkingDirection(model->subjectSpeedDegPerSec()) : 0;
    }
    // Zero would fall into the left-hand branch of the choices below and compare edges for no
    // walking direction at all.
    ASSERT_NE(side, 0);
    view.refresh(FieldSet::all());
    image = render(view);
    const QColor edge = image.pixelColor(QPointF(side > 0 ? frame.right() - 3 : frame.left() + 3, frame.top() + h * 0.8).toPoint());
    const QColor far = image.pixelColor(QPointF(side > 0 ? frame.left() + 3 : frame.right() - 3, frame.top() + h * 0.8).toPoint());
    // Mint raises green and blue together, so their sum is compared. Taking the opposite edge at
    // the same height of the same image avoids a fixed background value: 160 against 130 passes,
    // 160 against 145 does not.
    EXPECT_GT(edge.green() + edge.blue(), far.green() + far.blue() + 20);
}

TEST_F(PaintedPanels, StatusStripChipFollowsTheLock)
{
    ui::StatusStripView strip(*model);
    strip.resize(1200, ui::StatusStripView::stripHeight);
    advance(30);
    strip.refresh(FieldSet::all());
    QImage image = render(strip);
    EXPECT_TRUE(near(image, QPointF(30, 19), 4, greenish));  // the lock symbol in the chip
    // Stops here if there are no alerts, since back() needs at least one.
    ASSERT_FALSE(strip.content().alerts.empty());
    EXPECT_TRUE(strip.content().alerts.back().text.startsWith("LINK "));
    EXPECT_FALSE(strip.alertRects().empty());

    model->setManualLost(true);
    advance(1);
    strip.refresh(FieldSet::all());
    image = render(strip);
    EXPECT_EQ(strip.content().lock.text, "LOST");
    EXPECT_TRUE(near(image, QPointF(30, 19), 4, orangeish));
}

TEST_F(PaintedPanels, TelemetryControlsStartAStepTest)
{
    ui::TelemetryView telemetry(*model);
    EXPECT_EQ(telemetry.stepSize()->text(), QString::fromUtf8("15\u00b0"));
    // Values outside the range end up at its limits in the model: 1 becomes 2 and 99 becomes 40.
    telemetry.stepSize()->setValue(1);
    EXPECT_EQ(model->stepTestAngleDeg(), 2);
    telemetry.stepSize()->setValue(99);
    EXPECT_EQ(model->stepTestAngleDeg(), 40);
    // Choosing a size must not start a step by itself; the magnitude stays 0 until the button is
    // clicked.
    EXPECT_EQ(model->stepMagnitude(), 0);
    click(telemetry.stepTestButton());
    EXPECT_GT(model->stepMagnitude(), 0);
    advance(1);
    telemetry.refresh(FieldSet::all());
    EXPECT_EQ(telemetry.readout()->cells()[0].value, QString::fromUtf8("settling\u2026"));
    model->startStepBatch(2);
    click(telemetry.stepTestButton());  // also while a batch runs
}

TEST(HelpSheet, TextsSwatchesAndReturnCloses)
{
    // This test has no fixture, and Qt needs an application object before the first widget is
    // built.
    widgetsApp();
    ui::HelpView help;
    EXPECT_EQ(help.size(), QSize(540, 620));
    QStringList plain;
    const QLabel* intro = nullptr;
    // Sorts the labels by text format: the Markdown introduction is kept apart, and only plain
    // text labels enter the list searched below.
    for (const QLabel* label : help.findChildren<QLabel*>()) {
        if (label->text().startsWith("This app pretends")) {
            intro = label;
        } else if (label->textFormat() == Qt::PlainText) {
            plain << label->text();
        }
    }
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->textFormat(), Qt::MarkdownText);
    // text() returns the Markdown source, so the asterisks are still there.
    EXPECT_TRUE(intro->text().contains("the *feel* right"));
    for (const char* title : {"The person", "Rule-of-thirds lines", "Cyan target marker", "The \u201cclose enough\u201d band",
                              "Looking room (mint shading)", "Center crosshair", "Corner readouts & badges", "Deadband",
                              "Max speed", "Lead room (and why it leads)", "Search nudge", "Presets", "Scenarios",
                              "What you see in the camera view", "What the main controls do", "Reading the Scorecard",
                              "Good \u2014 this quality is where you'd want it."})
        EXPECT_TRUE(plain.contains(QString::fromUtf8(title))) << title;
    bool saveAs = false;
    // The list's contains() used for the titles matches a whole label; here a part of a longer
    // text is enough.
    for (const QString& text : plain) saveAs = saveAs || text.contains(QString::fromUtf8("\u201cSave as\u2026\u201d"));
    EXPECT_TRUE(saveAs);

    const auto swatches = help.findChildren<ui::LegendSwatch*>();
    ASSERT_EQ(swatches.size(), 7);
    for (const ui::LegendSwatch* swatch : swatches) {
        // grab() is not a const method, hence the cast. It returns device pixels, so 34 by 34
        // holds at a pixel ratio of 1.
        const QImage image = const_cast<ui::LegendSwatch*>(swatch)->grab().toImage();
        ASSERT_EQ(image.size(), QSize(34, 34));
        if (swatch->kind() == ui::LegendSwatch::Kind::marker) {
            EXPECT_TRUE(cyanish(image.pixelColor(17, 17)));
        }
    }

    // Shown first, so that being invisible after the key press means the dialog closed.
    help.show();
    ASSERT_TRUE(help.isVisible());
    QTest::keyClick(&help, Qt::Key_Return);
    EXPECT_FALSE(help.isVisible());
    // Accepted tells this apart from a dialog dismissed with Escape, which would be rejected.
    EXPECT_EQ(help.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace varn::test
