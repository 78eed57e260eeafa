/*
 * Draws the pan axis as a compass picture and keeps it current. The model's change feed reaches
 * refresh(), which asks the inner drawing widget for a repaint when a field it shows has changed;
 * the paint then reads the model afresh, so no copy of its values can go stale. The geometry and
 * the texts come from static helpers of the view that need no widget state. The paint runs from
 * back to front, so the order of its steps decides what covers what.
 */
#include "Varn/ui/simulator/VirtualRigView.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace varn::ui {

namespace {

using Field = SimulatorModel::Field;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

}  // namespace

// The square drawing area.
class RigDrawing final : public QWidget {
public:
    RigDrawing(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Qt then no longer clears the widget before a paint, so paintEvent() has to fill the
        // whole rectangle, including the strips beside the square.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Held by reference and read on each paint, so the model must outlive this widget.
    SimulatorModel& model_;
};

void RigDrawing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The largest square that fits, centred; the view paints every pixel itself.
    const QColor window = palette().color(QPalette::Window);
    const double side = std::min(width(), height());
    const QRectF area((width() - side) / 2, (height() - side) / 2, side, side);
    p.fillRect(rect(), window);
    p.fillRect(area, greyLevel(0.07));
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(area);

    const double w = area.width();
    const double h = area.height();
    const QPointF c = area.topLeft() + QPointF(w / 2, h / 2);
    const double r = VirtualRigView::ringRadius(w, h, VirtualRigView::readoutSize());
    // A small area gives a radius of zero or less; the compass, wedge and subject are then left
    // out, while the rig body and the readouts are still drawn.
    if (r > 0) {
        // Compass.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(white(0.15), 1));
        p.drawEllipse(c, r, r);
        for (int i = 0; i < 12; ++i) {
            // Ticks stand 30 degrees apart; those at 0, 90, 180 and 270 are longer and brighter.
            // They grow inwards from the ring, which keeps the room outside it free for the label.
            const bool major = i % 3 == 0;
            const double len = major ? 12 : 7;
            p.setPen(QPen(white(major ? 0.40 : 0.20), 1));
            p.drawLine(VirtualRigView::compassPoint(c, i * 30.0, r - len), VirtualRigView::compassPoint(c, i * 30.0, r));
        }
        QFont mono = monospacedFont(TextStyle::caption2);
        p.setFont(mono);
        p.setPen(white(0.50));
        const QFontMetricsF fm(mono);
        const QString zero = QStringLiteral("0\u00b0");
        const QPointF labelCentre(c.x(), c.y() - (r + 2) - 2);
        // drawText() takes the baseline's left end, so the centre is turned into it: half the
        // text's width to the left, half its height up to the top, then down by the ascent.
        p.drawText(QPointF(labelCentre.x() - fm.horizontalAdvance(zero) / 2, labelCentre.y() - fm.height() / 2 + fm.ascent()),
                   zero);

        // Field of view and heading.
        const double heading = model_.cameraHeadingDeg();
        const double half = model_.kinematics().hfovDegrees * 0.5;
        const QColor cyan = colour(NamedColour::cyan);
        const QPointF arc = VirtualRigView::wedgeArc(heading, model_.kinematics().hfovDegrees);
        QPainterPath wedge;
        wedge.moveTo(c);
        // arcTo() first joins the current point to the arc's start, so starting at the centre
        // yields a pie slice and not a bare arc.
        wedge.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), arc.x(), arc.y());
        wedge.closeSubpath();
        p.fillPath(wedge, withOpacity(cyan, 0.18));
        p.setPen(QPen(withOpacity(cyan, 0.60), 1));
        p.drawLine(c, VirtualRigView::compassPoint(c, heading - half, r));
        p.drawLine(c, VirtualRigView::compassPoint(c, heading + half, r));
        // The flat cap keeps the dashes at their length; Qt's default square cap would add 1 at
        // both ends of each and narrow the gaps from 3 to 1.
        QPen headingPen(cyan, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        headingPen.setDashPattern({2, 1.5});  // 4 on, 3 off at 2 points wide
        p.setPen(headingPen);
        p.drawLine(c, VirtualRigView::compassPoint(c, heading, r));

        // Subject.
        const double subject = model_.subjectWorldAngleDeg();
        const QColor mark = colour(model_.locked() ? NamedColour::green : NamedColour::red);
        // The marker's centre lies 4 inside the ring, so with its radius of 7 it reaches 3 beyond
        // the line.
        const QPointF marker = VirtualRigView::compassPoint(c, subject, r - 4);
        p.setPen(QPen(withOpacity(mark, 0.35), 1));
        p.drawLine(c, marker);
        p.setPen(QPen(white(0.70), 1));
        p.setBrush(mark);
        p.drawEllipse(marker, 7, 7);
    }

    // Rig body, not turned with the heading.
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.85));
    p.drawEllipse(c, 7, 7);
    p.drawPixmap(QPointF(c.x() - 4, c.y() - 4), symbolPixmap(QStringLiteral("video.fill"), Qt::black, 8, devicePixelRatioF()));

    // Readouts along the bottom.
    const QFont readout = ui::font(TextStyle::caption2, QFont::Normal, true);
    p.setFont(readout);
    p.setPen(white(0.70));
    const QRectF row = area.adjusted(10, 10, -10, -10);
    p.drawText(row, Qt::AlignLeft | Qt::AlignBottom, VirtualRigView::headingText(model_.cameraHeadingDeg()));
    p.drawText(row, Qt::AlignRight | Qt::AlignBottom, VirtualRigView::subjectText(model_.subjectWorldAngleDeg()));

    // The rounded panel: corners covered, then the border's inner half (one pixel at 5 %).
    paintRoundedFrame(p, area, 10, window, white(0.05));
}

VirtualRigView::VirtualRigView(SimulatorModel& model, QWidget* parent)
    : QWidget(parent), drawing_(new RigDrawing(model, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new PanelTitle(QStringLiteral("location.north.line"), QStringLiteral("VIRTUAL RIG"),
                                 PanelTitle::captionTitleFont(), this);
    column->addWidget(title);
    column->addWidget(drawing_, 1);
    // Kept for widthForHeight(), which subtracts it together with the column's spacing.
    titleHeight_ = title->sizeHint().height();
}

QPointF VirtualRigView::compassPoint(const QPointF& centre, double angleDeg, double distance)
{
    const double a = radians(angleDeg);
    // Sine goes with x and cosine with y because 0 degrees points up, and y is subtracted because
    // it grows downwards on screen. At distance 10, an angle of 90 gives a point 10 to the right
    // of the centre.
    return {centre.x() + distance * std::sin(a), centre.y() - distance * std::cos(a)};
}

double VirtualRigView::ringRadius(double w, double h)
{
    return std::min(w, h) / 2 - 14;
}

double VirtualRigView::ringRadius(double w, double h, const QSizeF& readout)
{
    constexpr double inset = 10;
    // The readouts' corner nearest the centre; the ring and the subject marker on it (7
    // beyond the ring's line at most) stay clear of it.
    const double dx = std::max(0.0, w / 2 - (inset + readout.width()));
    const double dy = std::max(0.0, h / 2 - (inset + readout.height()));
    // The smaller of two limits wins. In an area of 200 by 200 the edges allow 86, but readouts of
    // 80 by 12 put their inner corner 10 across and 78 down from the centre, about 78.6 away, so
    // the radius becomes about 70.6.
    return std::min(ringRadius(w, h), std::hypot(dx, dy) - 8);
}

// Measures both texts at -180, with the sign and three whole digits. It has to use the same font
// as the readouts in the paint, or the ring's clearance would not match them.
QSizeF VirtualRigView::readoutSize()
{
    const QFontMetricsF fm(ui::font(TextStyle::caption2, QFont::Normal, true));
    return {std::max(fm.horizontalAdvance(headingText(-180)), fm.horizontalAdvance(subjectText(-180))), fm.height()};
}

QPointF VirtualRigView::wedgeArc(double headingDeg, double hfovDeg)
{
    // Compass angle a is Qt angle 90 - a; the wedge runs clockwise from heading - half.
    const double half = hfovDeg * 0.5;
    // A heading of 30 with a field of view of 60 gives a start of 90, Qt's twelve o'clock, and a
    // sweep of -60, which ends at compass angle 60.
    return {90.0 - (headingDeg - half), -2 * half};
}

QString VirtualRigView::headingText(double headingDeg)
{
    // The blank in the format leaves a space where a minus sign would stand, so positive and
    // negative angles take the same number of characters.
    return qformat("heading % .1f\u00b0", headingDeg);
}

QString VirtualRigView::subjectText(double subjectDeg)
{
    return qformat("subject % .1f\u00b0", subjectDeg);
}

int VirtualRigView::widthForHeight(int height) const
{
    // The 8 is the column's spacing from the constructor and must change with it. With a title 20
    // high, a height of 228 gives a width of 200.
    return std::max(0, height - titleHeight_ - 8);
}

void VirtualRigView::refresh(const FieldSet& changed)
{
    // These are the model's values that the paint reads; one added there needs its field here, or
    // the picture would not follow it.
    if (changed.hasAny({Field::cameraHeadingDeg, Field::kinematics, Field::subjectWorldAngleDeg, Field::locked}))
        drawing_->update();
}

QWidget* VirtualRigView::drawing() const
{
    return drawing_;
}

}  // namespace varn::ui
