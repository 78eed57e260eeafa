/*
 * Turns a list of samples into two antialiased curves by way of three static mapping functions.
 * The setters store a new value and ask for a repaint only when it differs from the held one.
 * paintEvent then works out every point afresh from the held samples, the velocity scale and the
 * widget's current size, so nothing derived is cached and a resize needs no extra step.
 */
#include "Varn/ui/operator/TelemetrySparkline.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varn::ui {

TelemetrySparkline::TelemetrySparkline(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TelemetrySparkline::setSamples(std::vector<OperatorTelemetrySample> samples)
{
    if (samples == samples_) return;
    samples_ = std::move(samples);
    update();
}

void TelemetrySparkline::setVMax(double vMax)
{
    if (vMax == vMax_) return;
    vMax_ = vMax;
    update();
}

double TelemetrySparkline::xAt(int i, int n, double width)
{
    // The n - 1 gaps share the width: five samples across 100 lie at 0, 25, 50, 75 and 100. A
    // single sample would divide by zero and goes to the left edge instead.
    return n > 1 ? double(i) * width / double(n - 1) : 0.0;
}

double TelemetrySparkline::errorY(double errorX, double height)
{
    const double mid = 0.5 * height;
    // At height 48 the middle is 24 and one unit of error spans 24 / 1.2 = 20, so an error of 1
    // lies at y = 4 and -1 at y = 44.
    return mid - errorX * (mid / errorHeadroom);
}

double TelemetrySparkline::velocityY(double panVel, double vMax, double height)
{
    const double mid = 0.5 * height;
    // Until a positive vMax is set the scale is 0, which lays finite velocities on the zero line.
    const double scale = vMax > 0 ? mid / vMax : 0.0;
    return mid - panVel * scale;
}

void TelemetrySparkline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double mid = 0.5 * h;
    const QRectF canvas(0, 0, w, h);

    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Qt::black, 0.25));
    p.drawRoundedRect(canvas, cornerRadius, cornerRadius);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(Qt::white, 0.18), 1));
    p.drawLine(QPointF(0, mid), QPointF(w, mid));

    const int n = int(samples_.size());
    if (n >= 2) {
        // A sample that is not a number leaves a gap in its trace.
        struct Trace {
            QPainterPath path;
            bool open = false;
            void add(const QPointF& point)
            {
                // An infinite value ends the run as well. The next finite point starts a new
                // subpath, so no line bridges the gap, and a lone finite point between two gaps
                // adds no segment.
                if (!std::isfinite(point.y())) {
                    open = false;
                } else if (open) {
                    path.lineTo(point);
                } else {
                    path.moveTo(point);
                    open = true;
                }
            }
        };
        Trace error;
        Trace velocity;
        for (int i = 0; i < n; ++i) {
            const double x = xAt(i, n, w);
            error.add({x, errorY(samples_[std::size_t(i)].errorX, h)});
            velocity.add({x, velocityY(samples_[std::size_t(i)].panVel, vMax_, h)});
        }
        p.setPen(QPen(withOpacity(colour(NamedColour::yellow), 0.9), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(error.path);
        p.setPen(QPen(withOpacity(colour(NamedColour::cyan), 0.9), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(velocity.path);
    }

    // The outline is stroked centred on the rounded edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(Qt::white, 0.12), 1));
    p.drawRoundedRect(canvas.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

}  // namespace varn::ui
