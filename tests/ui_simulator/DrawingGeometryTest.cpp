// Where the painted panels put things and what they write, as tables.
#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn::ui {
namespace {

// Values map linearly from 1.1 at the top to -1.1 at the bottom and are held at the edges beyond
// that. At height 200, 0.55 gives (1.1 - 0.55) / 2.2 * 200 = 50, and 1.2 stays at 0.
TEST(TelemetryScales, ValuesTimesAndVelocities)
{
    struct Y {
        double value;
        double y;
    };
    for (const Y& c : std::initializer_list<Y>{{1.1, 0}, {-1.1, 200}, {0, 100}, {1.2, 0}, {-1.2, 200}, {0.55, 50}})
        EXPECT_NEAR(TelemetryChart::yOf(c.value, 200), c.y, 1e-9) << c.value;
    EXPECT_NEAR(TelemetryChart::xOf(42, 42, 600), 600, 1e-9);  // the newest sample on the right edge
    EXPECT_NEAR(TelemetryChart::xOf(32, 42, 600), 0, 1e-9);    // ten seconds older on the left
    // Five of the ten seconds shown lie between 37 and 42, so the sample sits at half of the 600
    // width.
    EXPECT_NEAR(TelemetryChart::xOf(37, 42, 600), 300, 1e-9);
    EXPECT_NEAR(TelemetryChart::xOf(0, 0, 600), 600, 1e-9);
    EXPECT_EQ(TelemetryChart::velocityScale(24), 24);
    // A zero or negative limit is replaced by a tiny positive one, so the scale never reaches
    // zero.
    EXPECT_EQ(TelemetryChart::velocityScale(0), 0.0001);
    EXPECT_EQ(TelemetryChart::velocityScale(-3), 0.0001);
    EXPECT_EQ(TelemetryChart::scaleCaption(24), QString::fromUtf8("\u00b1 vMax 24\u00b0/s   error \u00b11"));
    // The caption shows whole degrees, so the tiny substitute scale reads as 0.
    EXPECT_EQ(TelemetryChart::scaleCaption(0.0001), QString::fromUtf8("\u00b1 vMax 0\u00b0/s   error \u00b11"));
}

TEST(RigGeometry, CompassPointsAndTheFieldOfViewWedge)
{
    const QPointF c(100, 100);
    struct P {
        double angle;
        QPointF at;
    };
    // Zero points up and angles grow clockwise, with y growing downwards as on screen: 90 degrees
    // at radius 50 around (100, 100) is (150, 100).
    for (const P& p : std::initializer_list<P>{{0, {100, 50}}, {90, {150, 100}}, {-90, {50, 100}}, {180, {100, 150}}}) {
        const QPointF at = VirtualRigView::compassPoint(c, p.angle, 50);
        EXPECT_NEAR(at.x(), p.at.x(), 1e-9) << p.angle;
        EXPECT_NEAR(at.y(), p.at.y(), 1e-9) << p.angle;
    }
    // Angles beyond a full turn need no wrapping first: 370 lands where 10 does. The tolerance
    // covers the rounding in the trigonometry.
    const QPointF a = VirtualRigView::compassPoint(c, 370, 50);
    const QPointF b = VirtualRigView::compassPoint(c, 10, 50);
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
    // The shorter side decides: 200 by 200 and 300 by 200 both give 86, which is half of 200 less
    // a margin of 14.
    EXPECT_EQ(VirtualRigView::ringRadius(200, 200), 86);
    EXPECT_EQ(VirtualRigView::ringRadius(300, 200), 86);

    // Kept clear of the corner readouts in a small area (the minimum window's rig is about
    // 200 across); a large area keeps the plain radius.
    test::widgetsApp();  // the readouts' size is measured in the application's font
    const QSizeF readout = VirtualRigView::readoutSize();
    EXPECT_GT(readout.width(), 40);
    for (const double side : {160.0, 198.0, 220.0, 260.0, 300.0}) {
        const double r = VirtualRigView::ringRadius(side, side, readout);
        EXPECT_GT(r, 0) << side;
        EXPECT_LE(r, VirtualRigView::ringRadius(side, side)) << side;
        // The readout corner nearest the centre lies beyond the ring and the marker on it.
        const QPointF corner(10 + readout.width(), side - 10 - readout.height());
        // hypot gives the distance from the centre to the top right corner of a readout placed 10
        // in from the left and bottom edges. It must exceed the ring by at least 7, the room kept
        // for the marker.
        EXPECT_GE(std::hypot(corner.x() - side / 2, corner.y() - side / 2), r + 7) << side;
    }
    // At 400 the corners are far enough out that the readouts no longer shrink the ring.
    EXPECT_EQ(VirtualRigView::ringRadius(400, 400, readout), VirtualRigView::ringRadius(400, 400));

    // Qt arcs turn counter-clockwise from three o'clock; compass angles clockwise from up.
    struct W {
        double heading;
        double hfov;
        double start;
        double sweep;
    };
    // The start is 90 - heading + hfov / 2 and the sweep is -hfov, clockwise in Qt's terms.
    // Heading 90 with 50 degrees gives 90 - 90 + 25 = 25; heading -90 with 40 gives 90 + 90 + 20 =
    // 200.
    for (const W& w : std::initializer_list<W>{{0, 60, 120, -60},   // 30° either side of straight up
                                               {90, 50, 25, -50},   // centred on the right
                                               {-90, 40, 200, -40},
                                               {0, 0, 90, 0}}) {    // collapsed onto the heading
        // The point is used as a pair here: x carries the start angle and y the sweep, both in
        // degrees.
        const QPointF arc = VirtualRigView::wedgeArc(w.heading, w.hfov);
        EXPECT_NEAR(arc.x(), w.start, 1e-9) << w.heading;
        EXPECT_NEAR(arc.y(), w.sweep, 1e-9) << w.heading;
    }
    // -0.04 rounds to zero but keeps its minus sign. A positive value gets a space in the sign's
    // place, so the text keeps its length, and the subject angle is written unwrapped, as 370.0.
    EXPECT_EQ(VirtualRigView::headingText(-0.04), QString::fromUtf8("heading -0.0\u00b0"));
    EXPECT_EQ(VirtualRigView::headingText(5), QString::fromUtf8("heading  5.0\u00b0"));
    EXPECT_EQ(VirtualRigView::subjectText(370), QString::fromUtf8("subject  370.0\u00b0"));
}

TEST(FrameGeometry, TargetSubjectWalkingAndFit)
{
    EXPECT_EQ(framegeometry::targetX(800, 0, 0), 400);
    // The two fractions add up and are scaled by half the width from the centre: 400 + (-0.1 +
    // 0.35) * 400 = 500. In the next check 0.4 + 0.45 gives 400 + 340 = 740.
    EXPECT_EQ(framegeometry::targetX(800, -0.1, 0.35), 500);
    EXPECT_EQ(framegeometry::targetX(800, 0.4, 0.45), 740);  // not clamped
    EXPECT_EQ(framegeometry::subjectX(800, -1), 0);
    // 1.2 is held at 1.05, so x is 400 + 1.05 * 400 = 820. The subject may thus go 20 past either
    // edge, but no further.
    EXPECT_EQ(framegeometry::subjectX(800, 1.2), 820);  // clamped to 1.05 half-widths
    EXPECT_EQ(framegeometry::subjectX(800, -1.2), -20);
    // The limit itself still counts as standing: 0.4 gives 0 and 0.41 gives 1. Beyond it only the
    // sign matters, so 0.5 and 12 are treated alike.
    for (const auto& [speed, d] : std::initializer_list<std::pair<double, int>>{
             {0.4, 0}, {-0.4, 0}, {0.41, 1}, {-0.5, -1}, {12, 1}, {0, 0}})
        EXPECT_EQ(framegeometry::walkingDirection(speed), d) << speed;

    // The frame is 16:9 and centred in the area. A height of 450 allows a width of 800, which
    // leaves 400 on each side.
    EXPECT_EQ(framegeometry::fitFrame(QRectF(0, 0, 1600, 450)), QRectF(400, 0, 800, 450));  // height-limited
    // A width of 160 allows a height of 90, and the offset is 20 + (400 - 90) / 2 = 175.
    EXPECT_EQ(framegeometry::fitFrame(QRectF(10, 20, 160, 400)), QRectF(10, 175, 160, 90));  // width-limited
    // An area without width gives an empty frame instead of one computed from the height alone.
    EXPECT_EQ(framegeometry::fitFrame(QRectF(0, 0, 0, 100)).size(), QSizeF(0, 0));
}

TEST(FrameGeometry, SilhouetteFillsItsBox)
{
    const QRectF box(10, 20, 34, 84);  // the smallest subject box
    const QPainterPath path = personSilhouette(box);
    // With the odd-even rule the overlap of head and shoulders would turn into a hole; the winding
    // rule keeps it filled, which the samples further down check.
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.bottom(), box.bottom(), 1e-9);
    // The figure is slightly narrower than its box: 0.48 * 34 = 16.32 either side of the centre at
    // 27, so from 10.68 to 43.32.
    EXPECT_NEAR(bounds.left(), box.center().x() - 0.48 * 34, 1e-9);
    EXPECT_NEAR(bounds.right(), box.center().x() + 0.48 * 34, 1e-9);
    // Head height, limited by the box's height or its width, whichever is tighter. Here 0.34 * 84
    // = 28.56 and 0.42 * 34 = 14.28, so the width decides.
    const double dh = std::min(0.34 * 84, 0.42 * 34);
    EXPECT_NEAR(bounds.top(), box.top() + 0.02 * 84, 1e-9);
    EXPECT_TRUE(path.contains(QPointF(box.center().x(), box.top() + 0.02 * 84 + dh / 2)));  // the head
    EXPECT_TRUE(path.contains(QPointF(box.center().x(), box.bottom() - 1)));                // the torso
    // Where the head's bottom overlaps the shoulders the figure stays filled.
    const double headBottom = box.top() + 0.02 * 84 + dh;
    // Three samples just above the head's lower edge, in the middle and a little to each side,
    // since a gap could open beside the centre line as well.
    for (const double dx : {-0.15 * dh, 0.0, 0.15 * dh}) {
        EXPECT_TRUE(path.contains(QPointF(box.center().x() + dx, headBottom - 0.08 * dh))) << dx;
    }
    EXPECT_FALSE(path.contains(QPointF(box.left() + 1, box.top() + 2)));                    // beside the head
}

TEST(StripTexts, LockChipAlertsAndReadouts)
{
    // The untouched state already counts as locked, and it has a link, which shows up below as a
    // fourth alert at 0 Hz.
    StripState s;
    StripContent c = StripContent::of(s);
    EXPECT_EQ(c.lock.text, "LOCKED");
    EXPECT_EQ(c.lock.symbol, "lock.fill");
    EXPECT_EQ(c.lock.colour, colour(NamedColour::green));

    s.locked = false;
    s.occluded = true;
    s.nudging = s.lowHeadroom = s.overDemand = true;
    c = StripContent::of(s);
    EXPECT_EQ(c.lock.text, "OCCLUDED");
    EXPECT_EQ(c.lock.symbol, "cloud.fill");
    EXPECT_EQ(c.lock.colour, colour(NamedColour::orange));
    // Three warning flags and the link chip, in a fixed order with the link last.
    ASSERT_EQ(c.alerts.size(), 4u);
    EXPECT_EQ(c.alerts[0].text, "SEARCH NUDGE");
    EXPECT_EQ(c.alerts[0].colour, colour(NamedColour::yellow));
    EXPECT_EQ(c.alerts[1].text, "LOW HEADROOM");
    EXPECT_EQ(c.alerts[2].text, "SLIP RISK");
    EXPECT_EQ(c.alerts[3].text, "LINK 0Hz");
    EXPECT_FALSE(c.alerts[3].toolTip.isEmpty());

    // Occlusion only tells the two unlocked cases apart: without it the chip says LOST.
    s.occluded = false;
    EXPECT_EQ(StripContent::of(s).lock.text, "LOST");
    EXPECT_EQ(StripContent::of(s).lock.symbol, "lock.slash.fill");

    struct Link {
        bool hasLink, eStopped, watchdog;
        double rate;
        const char* text;
        NamedColour colour;
    };
    // The link chip shows one thing at a time: the emergency stop hides a tripped watchdog, and
    // the watchdog hides the rate. 50.5 must become 51, so halves are rounded up and not to the
    // nearest even number, which would give 50.
    s = StripState();
    for (const Link& l : std::initializer_list<Link>{{true, true, true, 50, "E-STOP", NamedColour::red},
                                                     {true, false, true, 50, "WATCHDOG", NamedColour::orange},
                                                     {true, false, false, 50.5, "LINK 51Hz", NamedColour::blue},
                                                     {true, false, false, 49.4, "LINK 49Hz", NamedColour::blue}}) {
        s.hasLink = l.hasLink;
        s.eStopped = l.eStopped;
        s.watchdogTripped = l.watchdog;
        s.statusRateHz = l.rate;
        c = StripContent::of(s);
        // Either state replaces the rate text in the same chip and doesn't add a second one.
        ASSERT_EQ(c.alerts.size(), 1u);
        EXPECT_EQ(c.alerts[0].text, QString::fromUtf8(l.text));
        EXPECT_EQ(c.alerts[0].colour, colour(l.colour));
    }
    s.hasLink = false;
    s.eStopped = s.watchdogTripped = true;
    EXPECT_TRUE(StripContent::of(s).alerts.empty());  // flags without a link show nothing

    struct Readout {
        std::size_t index;
        double value;
        const char* text;
        QColor colour;
    };
    const QColor secondary = secondaryColour();
    // The colour follows the raw value and not the printed one: 0.049 and 0.05 both read 0.05, but
    // only the latter is lit. For the pan command the magnitude counts, so -12 turns orange at
    // half of 24.
    for (const Readout& r : std::initializer_list<Readout>{
             {0, 0.0000005, " 0.00", secondary},
             {0, -0.1, "-0.10", colour(NamedColour::cyan)},
             {0, 0.1, " 0.10", colour(NamedColour::cyan)},
             {1, 0.001, " 0.00", secondary},
             {1, 0.25, " 0.25", colour(NamedColour::mint)},
             {2, 0.049, "  0.05 \u00b0/s", secondary},
             {2, 0.05, "  0.05 \u00b0/s", colour(NamedColour::cyan)},
             {2, -12, "-12.00 \u00b0/s", colour(NamedColour::orange)},  // half of vMax 24
         }) {
        // A fresh state for each row, so a value set for one readout can't colour another.
        s = StripState();
        if (r.index == 0) s.panTrim = r.value;
        if (r.index == 1) s.leadOffset = r.value;
        if (r.index == 2) s.panCommand = r.value;
        const StripReadout out = StripContent::of(s).readouts[r.index];
        EXPECT_EQ(out.value, QString::fromUtf8(r.text)) << r.value;
        EXPECT_EQ(out.colour, r.colour) << r.value;
    }
    s = StripState();
    // With a limit of 0 even a command of 0.06 is beyond half of it, so it shows orange.
    s.vMax = 0;
    s.panCommand = 0.06;
    EXPECT_EQ(StripContent::of(s).readouts[2].colour, colour(NamedColour::orange));

    s = StripState();
    // Without a step there is nothing to settle, hence the dash. A step without a settle time
    // reads as settling, and once a time is known it replaces both.
    EXPECT_EQ(StripContent::of(s).readouts[3].value, QString::fromUtf8("\u2014"));
    s.stepMagnitude = 0.3;
    EXPECT_EQ(StripContent::of(s).readouts[3].value, QString::fromUtf8("settling\u2026"));
    EXPECT_EQ(StripContent::of(s).readouts[3].colour, secondary);
    s.settleTime = 3.5;
    EXPECT_EQ(StripContent::of(s).readouts[3].value, "3.50 s");
    EXPECT_EQ(StripContent::of(s).readouts[3].colour, colour(NamedColour::green));
    // The limit is inclusive: 3.50 s is still green, 3.51 s is not.
    s.settleTime = 3.51;
    EXPECT_EQ(StripContent::of(s).readouts[3].colour, colour(NamedColour::orange));
}

TEST(HudTexts, StatusNumbersAndBadges)
{
    HudState s;
    s.confidence = 0.97;
    s.apparentErrorX = 0.0544;
    s.panCommand = 3;
    HudContent hud = HudContent::of(s);
    ASSERT_EQ(hud.left.size(), 2u);
    EXPECT_EQ(hud.left[0].text, "LOCKED");
    EXPECT_EQ(hud.left[0].colour, colour(NamedColour::green));
    EXPECT_EQ(hud.left[1].text, "conf 97%");
    ASSERT_EQ(hud.right.size(), 2u);
    // The error is written with three decimals, 0.0544 as 0.054, with a space where a minus sign
    // would stand.
    EXPECT_EQ(hud.right[0].text, "errX  0.054");
    EXPECT_EQ(hud.right[1].text, QString::fromUtf8("pan  3.00 \u00b0/s"));
    EXPECT_EQ(hud.right[1].colour, colour(NamedColour::cyan));

    s.locked = false;
    s.occluded = false;
    s.confidence = 0;
    s.nudging = true;
    s.panCommand = 0.04;
    s.panTrim = 0.000001;  // at the limit: hidden
    s.leadOffset = 0.001;
    s.lowHeadroom = s.overDemand = true;
    hud = HudContent::of(s);
    EXPECT_EQ(hud.left[0].text, "LOST");
    EXPECT_EQ(hud.left[0].colour, colour(NamedColour::orange));
    EXPECT_EQ(hud.left[1].text, "conf 0%");
    EXPECT_TRUE(hud.left[2].badge);
    EXPECT_EQ(hud.left[2].text, "SEARCH NUDGE");
    EXPECT_EQ(hud.right[1].colour, white(0.55));
    // Error, pan and the two warning badges make four; the trim of 0.000001 and the lead of 0.001
    // are too small to add a line.
    ASSERT_EQ(hud.right.size(), 4u);
    EXPECT_EQ(hud.right[2].text, "LOW HEADROOM");
    EXPECT_EQ(hud.right[3].text, "SLIP RISK");

    s.confidence = 1;
    s.panTrim = -0.02;
    s.leadOffset = 0.2;
    s.lowHeadroom = s.overDemand = false;
    hud = HudContent::of(s);
    EXPECT_EQ(hud.left[1].text, "conf 100%");
    // Again four, but now the badges are gone and trim and lead have taken their places, so the
    // positions depend on what is shown.
    ASSERT_EQ(hud.right.size(), 4u);
    EXPECT_EQ(hud.right[2].text, "trim -0.02");
    EXPECT_EQ(hud.right[3].text, "lead  0.20");
    EXPECT_EQ(hud.right[3].colour, colour(NamedColour::mint));
}

TEST(MetricTexts, SettleOvershootRmsInFrame)
{
    ControlMetrics m = ControlMetrics::empty();
    // The second argument is the size of the step being measured, 0 when there was none; it
    // decides between the dash and "settling", and how overshoot is expressed.
    auto cells = metricCells(m, 0);
    EXPECT_EQ(cells[0].label, "settle");
    EXPECT_EQ(cells[0].value, QString::fromUtf8("\u2014"));
    EXPECT_EQ(cells[0].colour, white(0.60));
    // A run without any samples counts as fully in frame, so the cell starts out at a green 100%.
    EXPECT_EQ(cells[3].value, "100%");
    EXPECT_EQ(cells[3].colour, colour(NamedColour::green));
    EXPECT_EQ(metricCells(m, 0.3)[0].value, QString::fromUtf8("settling\u2026"));

    m.settleTime = 3.5;
    m.overshoot = 0;
    EXPECT_EQ(metricCells(m, 0.3)[0].value, "3.50 s");
    EXPECT_EQ(metricCells(m, 0.3)[0].colour, colour(NamedColour::green));
    EXPECT_EQ(metricCells(m, 0.3)[1].value, "0%");
    EXPECT_EQ(metricCells(m, 0.3)[1].colour, colour(NamedColour::green));
    m.settleTime = 3.51;
    EXPECT_EQ(metricCells(m, 0.3)[0].colour, colour(NamedColour::orange));

    m.overshoot = 0.0123;
    // Without a step there is nothing to relate the overshoot to, so the plain value is shown with
    // three decimals.
    EXPECT_EQ(metricCells(m, 0)[1].value, "0.012");
    EXPECT_EQ(metricCells(m, 0)[1].colour, colour(NamedColour::orange));
    // With a step it becomes a share of that step: 0.0123 / 0.25 = 0.0492, shown as 5%.
    EXPECT_EQ(metricCells(m, 0.25)[1].value, "5%");

    m.rmsError = 0.04567;
    m.fractionInFrame = 0.999;
    cells = metricCells(m, 0);
    EXPECT_EQ(cells[2].value, "0.046");
    EXPECT_EQ(cells[3].value, "100%");
    // 0.999 is also printed as 100%, yet the cell is not green: the colour is chosen from the
    // exact fraction, not from the rounded text.
    EXPECT_EQ(cells[3].colour, white(0.85));
}

}  // namespace
}  // namespace varn::ui
