/*
 * Draws a ring of fading spokes and moves the darkest one on by a spoke per timer tick. The timer
 * runs only between the show and hide events, so a hidden indicator asks for no repaints.
 */
#include "Varn/ui/common/BusyIndicator.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QPainter>

#include <cmath>

namespace varn::ui {

namespace {
constexpr int kSpokes = 8;
}  // namespace

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent)
{
    setFixedSize(diameter, diameter);
    // Eight ticks make a full turn, so one takes about 0.8 seconds.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % kSpokes;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent*) { timer_.start(); }

void BusyIndicator::hideEvent(QHideEvent*) { timer_.stop(); }

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = width() / 2.0;
    p.translate(r, r);
    const QColor base = palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(std::max(1.5, r / 4.5));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is darkest; the ones behind it fade.
        const int age = (phase_ - i + kSpokes) % kSpokes;
        // With phase_ at 2, spoke 2 has age 0 and full opacity, spoke 1 has age 1 and about 0.89,
        // and spoke 3 has age 7 and 0.2.
        pen.setColor(withOpacity(base, 1.0 - 0.8 * age / double(kSpokes - 1)));
        p.setPen(pen);
        const double a = 2 * M_PI * i / kSpokes;
        // The outer end stops half a pen width short, so the round cap stays inside the widget.
        p.drawLine(QPointF(std::cos(a) * r * 0.45, std::sin(a) * r * 0.45),
                   QPointF(std::cos(a) * (r - pen.widthF() / 2), std::sin(a) * (r - pen.widthF() / 2)));
    }
}

}  // namespace varn::ui
