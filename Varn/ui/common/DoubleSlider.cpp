/*
 * Converts linearly between real values and integer handle positions, so a user's move leaves as a
 * value and a model's value arrives as a position.
 */
#include "Varn/ui/common/DoubleSlider.hpp"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace varn::ui {

DoubleSlider::DoubleSlider(double lower, double upper, int positions, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), lower_(lower), upper_(upper), positions_(std::max(1, positions))
{
    setRange(0, positions_);
    setSingleStep(std::max(1, positions_ / 100));
    setPageStep(std::max(1, positions_ / 10));
    // Only the user's moves: programmatic setValue() is silenced below.
    connect(this, &QSlider::valueChanged, this, [this](int position) { Q_EMIT valueEdited(valueAt(position)); });
}

int DoubleSlider::positionOf(double value) const
{
    const double span = upper_ - lower_;
    // The negated test also catches a NaN span, and an empty or reversed range never reaches the
    // division.
    if (!std::isfinite(value) || !(span > 0)) return 0;
    const double fraction = std::clamp((value - lower_) / span, 0.0, 1.0);
    // On a range of 0 to 2 with 1000 positions, 0.5 gives fraction 0.25 and position 250.
    return int(std::lround(fraction * positions_));
}

double DoubleSlider::valueAt(int position) const
{
    return lower_ + (upper_ - lower_) * double(std::clamp(position, 0, positions_)) / positions_;
}

void DoubleSlider::setValue(double value)
{
    const QSignalBlocker block(this);
    QSlider::setValue(positionOf(value));
}

}  // namespace varn::ui
