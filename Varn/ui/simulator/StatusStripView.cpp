/*
 * Draws the status bar in three stages: StripState::of() copies values from the model,
 * StripContent::of() turns them into finished texts and colours, and paintEvent() draws that
 * content. refresh() runs the first two and asks for a repaint when the result differs from the
 * content held. Painting also records each alert chip's rectangle, which event() later uses to
 * find the tooltip under the pointer.
 */
#include "Varn/ui/simulator/StatusStripView.hpp"

#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace varn::ui {

namespace {

using Field = SimulatorModel::Field;

constexpr double sidePadding = 16;
constexpr double separatorGap = 8;
constexpr double separatorHeight = 18;

QFont lockFont()
{
    return tracked(ui::font(TextStyle::caption, QFont::Bold), 0.5);
}

QFont alertFont()
{
    return ui::font(TextStyle::caption2, QFont::Bold);
}

QFont captionFont()
{
    QFont f = ui::font(TextStyle::caption2, QFont::DemiBold);
    f.setPixelSize(10);
    return tracked(f, 0.8);
}

QFont valueFont()
{
    return ui::font(TextStyle::callout, QFont::DemiBold, true);
}

// Three cases: a measured time such as "2.35 s", a step still under way, or no step at all, which
// gives the missing-value mark.
QString settleText(const StripState& s)
{
    if (s.settleTime) return qformat("%.2f s", *s.settleTime);
    return s.stepMagnitude > 0 ? QStringLiteral("settling\u2026") : missingValue();
}

// A time of exactly 3.5 s is still green; without a time the text takes the secondary colour.
QColor settleColour(const StripState& s)
{
    if (!s.settleTime) return secondaryColour();
    return colour(*s.settleTime <= 3.5 ? NamedColour::green : NamedColour::orange);
}

// A capsule chip with a symbol and a text; returns its width.
double chipWidth(const StripChip& chip, const QFont& font, int symbolPx, double padX)
{
    // The final 4 has to match the one in paintChip(), or the capsule would not fit its contents.
    return symbolTextWidth(chip.symbol, chip.text, font, symbolPx, 4) + 2 * padX;
}

void paintChip(QPainter& p, const QRectF& r, const StripChip& chip, const QFont& font, int symbolPx, double padX,
               double fillOpacity)
{
    paintCapsule(p, r, withOpacity(chip.colour, fillOpacity));
    const double rowHeight = std::max<double>(QFontMetricsF(font).height(), symbolPx);
    paintSymbolText(p, QPointF(r.left() + padX, r.center().y() - rowHeight / 2), chip.symbol, chip.text, font,
                    chip.colour, symbolPx, 4);
}

}  // namespace

// The link values are copied even without a client; hasLink decides whether they are shown. vMax
// is not displayed, it only sets the colour limit of the pan readout.
StripState StripState::of(const SimulatorModel& m)
{
    StripState s;
    s.locked = m.locked();
    s.occluded = m.occluded();
    s.nudging = m.nudging();
    s.lowHeadroom = m.isLowHeadroom();
    s.overDemand = m.overDemand();
    s.hasLink = m.linkClient() != nullptr;
    s.eStopped = m.linkEStopped();
    s.watchdogTripped = m.linkWatchdogTripped();
    s.statusRateHz = m.linkStatusRateHz();
    s.panTrim = m.panTrim();
    s.leadOffset = m.panLeadOffset();
    s.panCommand = m.panVelocityCommand();
    s.vMax = m.params().vMax;
    s.settleTime = m.metrics().settleTime;
    s.stepMagnitude = m.stepMagnitude();
    return s;
}

// There is one lock chip, with locked winning over occluded, and zero to four alerts. Needs only
// the plain state, not the model.
StripContent StripContent::of(const StripState& s)
{
    StripContent c;
    const QColor green = colour(NamedColour::green);
    const QColor orange = colour(NamedColour::orange);
    if (s.locked) c.lock = {QStringLiteral("lock.fill"), QStringLiteral("LOCKED"), green, {}};
    else if (s.occluded) c.lock = {QStringLiteral("cloud.fill"), QStringLiteral("OCCLUDED"), orange, {}};
    else c.lock = {QStringLiteral("lock.slash.fill"), QStringLiteral("LOST"), orange, {}};

    if (s.nudging)
        c.alerts.push_back({QStringLiteral("magnifyingglass"), QStringLiteral("SEARCH NUDGE"), colour(NamedColour::yellow), {}});
    if (s.lowHeadroom)
        c.alerts.push_back({QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("LOW HEADROOM"), orange, {}});
    if (s.overDemand)
        c.alerts.push_back({QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("SLIP RISK"), orange, {}});
    if (s.hasLink) {
        // At most one link chip appears: E-STOP hides a watchdog trip, and either one hides the
        // report rate.
        if (s.eStopped)
            c.alerts.push_back({QStringLiteral("hand.raised.fill"), QStringLiteral("E-STOP"), colour(NamedColour::red), {}});
        else if (s.watchdogTripped)
            c.alerts.push_back({QStringLiteral("timer"), QStringLiteral("WATCHDOG"), orange, {}});
        else
            c.alerts.push_back({QStringLiteral("dot.radiowaves.left.and.right"),
                                QStringLiteral("LINK ") + wholeNumberText(s.statusRateHz) + QStringLiteral("Hz"),
                                colour(NamedColour::blue),
                                QStringLiteral("Status report rate \u2014 how often the rig streams telemetry (S frames) "
                                               "back to the computer (~50 Hz). This is telemetry only; the command path "
                                               "runs at its own rate.")});
    }

    const QColor secondary = secondaryColour();
    // With vMax 24, a command under 0.05 gets the secondary colour, one from 0.05 to below 12 cyan
    // and one from 12 up orange, in either direction.
    QColor panColour = orange;
    if (std::fabs(s.panCommand) < 0.05) panColour = secondary;
    else if (std::fabs(s.panCommand) < 0.5 * s.vMax) panColour = colour(NamedColour::cyan);
    // The space in the formats reserves a place for the sign, so 0.25 and -0.25 take the same
    // number of characters; the pan value is also padded to six, enough for -12.25. paintEvent()
    // counts back through this order.
    c.readouts = {{
        {QStringLiteral("TRIM"), qformat("% .2f", s.panTrim),
         std::fabs(s.panTrim) > 0.000001 ? colour(NamedColour::cyan) : secondary},
        {QStringLiteral("LEAD"), qformat("% .2f", s.leadOffset),
         std::fabs(s.leadOffset) > 0.001 ? colour(NamedColour::mint) : secondary},
        {QStringLiteral("PAN"), qformat("% 6.2f \u00b0/s", s.panCommand), panColour},
        {QStringLiteral("SETTLE"), settleText(s), settleColour(s)},
    }};
    return c;
}

StatusStripView::StatusStripView(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Holds because paintEvent() fills the whole rectangle first; Qt then skips erasing the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Filled here so the first paint has content even before any refresh().
    content_ = StripContent::of(StripState::of(model_));
}

void StatusStripView::refresh(const FieldSet& changed)
{
    // This list has to cover every field StripState::of() depends on; one left out would leave its
    // chip or readout stale until another listed field changes.
    if (!changed.hasAny({Field::locked, Field::occluded, Field::nudging, Field::params, Field::subjectSpeedDegPerSec,
                         Field::overDemand, Field::linkClient, Field::linkEStopped, Field::linkWatchdogTripped,
                         Field::linkStatusRateHz, Field::panTrim, Field::panLeadOffset, Field::panVelocityCommand,
                         Field::metrics, Field::stepMagnitude}))
        return;
    StripContent next = StripContent::of(StripState::of(model_));
    // The comparison is on finished text and colours, so a pan command moving from 1.231 to 1.234
    // causes no repaint.
    if (next == content_) return;
    content_ = std::move(next);
    update();
}

void StatusStripView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // The bar material with a divider along the top.
    p.fillRect(r, QColor(40, 40, 43));
    p.fillRect(QRectF(0, 0, r.width(), 1), white(0.10));
    const double mid = r.height() / 2;
    auto separator = [&](double x) {
        p.fillRect(QRectF(x + separatorGap, mid - separatorHeight / 2, 1, separatorHeight), white(0.12));
        return 2 * separatorGap + 1;
    };

    double x = sidePadding;
    const QFont lock = lockFont();
    const double lockHeight = std::max(QFontMetricsF(lock).height(), 11.0) + 6;
    const double lockWidth = chipWidth(content_.lock, lock, 11, 9);
    paintChip(p, QRectF(x, mid - lockHeight / 2, lockWidth, lockHeight), content_.lock, lock, 11, 9, 0.16);
    x += lockWidth;
    x += separator(x);

    // Rebuilt in the order of the alerts, so event() can use one index for both lists.
    alertRects_.clear();
    const QFont alert = alertFont();
    const double alertHeight = std::max(QFontMetricsF(alert).height(), 10.0) + 6;
    for (std::size_t i = 0; i < content_.alerts.size(); ++i) {
        // Each capsule keeps 8 points on its left, the first one's sits beside the separator.
        if (i > 0) x += 8;
        const double w = chipWidth(content_.alerts[i], alert, 10, 7);
        const QRectF chip(x, mid - alertHeight / 2, w, alertHeight);
        paintChip(p, chip, content_.alerts[i], alert, 10, 7, 0.18);
        alertRects_.push_back(chip);
        x += w;
    }

    // The readouts from the trailing edge back.
    const QFont caption = captionFont();
    const QFont value = valueFont();
    const QFontMetricsF cfm(caption);
    const QFontMetricsF vfm(value);
    double right = r.width() - sidePadding;
    // Runs from SETTLE back to TRIM, so the block stays against the right edge whatever the
    // widths.
    for (int i = 3; i >= 0; --i) {
        const StripReadout& readout = content_.readouts[std::size_t(i)];
        const double w = 4 + cfm.horizontalAdvance(readout.caption) + 6 + vfm.horizontalAdvance(readout.value) + 4;
        const double left = right - w;
        p.setFont(caption);
        p.setPen(secondaryColour());
        p.drawText(QPointF(left + 4, mid - cfm.height() / 2 + cfm.ascent()), readout.caption);
        p.setFont(value);
        p.setPen(readout.colour);
        p.drawText(QPointF(left + 4 + cfm.horizontalAdvance(readout.caption) + 6, mid - vfm.height() / 2 + vfm.ascent()),
                   readout.value);
        right = left;
        // The line is placed with 8 points on both sides: from right = 500 it covers 491 to 492,
        // and the next readout ends at 483.
        if (i > 0) right -= separator(right - 2 * separatorGap - 1);
    }
}

bool StatusStripView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // refresh() can replace the content before the next paint, so the two lists may differ in
        // length and both bounds are tested.
        for (std::size_t i = 0; i < alertRects_.size() && i < content_.alerts.size(); ++i) {
            if (alertRects_[i].contains(help->pos()) && !content_.alerts[i].toolTip.isEmpty()) {
                QToolTip::showText(help->globalPos(), content_.alerts[i].toolTip, this, alertRects_[i].toRect());
                return true;
            }
        }
        QToolTip::hideText();
        // Ignored so that Qt can offer the event to the parent widget.
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace varn::ui
