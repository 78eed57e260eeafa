/*
 * Ties a bound number to a Qt slider that runs on whole positions from 0 to 1000, and to a text
 * readout. A user's move goes through valueAt() to the binding's setter and then through
 * refresh(), which reads the getter again, so the text shows what the binding holds and not what
 * was asked for. refresh() settles the span before the handle's position, since positionOf() and
 * valueAt() both depend on it. While the handle is held the text alone follows; the release brings
 * span and handle up to date.
 */
#include "Varn/ui/simulator/ValueSlider.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "core/base/Format.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace varn::ui {

ValueSlider::ValueSlider(const QString& label, DoubleBinding value, double lower, double upper, const QString& unit,
                         std::string spec, double displayScale, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      lower_(lower),
      upper_(upper),
      span_(lower, upper),
      unit_(unit),
      spec_(std::move(spec)),
      displayScale_(displayScale)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    label_ = new QLabel(label, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(ui::font(TextStyle::caption));
    readout_ = new QLabel(this);
    readout_->setTextFormat(Qt::PlainText);
    readout_->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
    setTextColour(readout_, secondaryColour());
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label takes the row's width and wraps only when that is too narrow.
    QSizePolicy wrapping(QSizePolicy::Expanding, QSizePolicy::Preferred);
    wrapping.setHeightForWidth(true);
    label_->setSizePolicy(wrapping);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(label_, 1);
    row->addWidget(readout_, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(row);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, positions);
    // A single step is 10 positions, 1 % of the current span, and a page step 100, or 10 %.
    slider_->setSingleStep(positions / 100);
    slider_->setPageStep(positions / 10);
    slider_->setFixedHeight(18);
    column->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (value_.set) value_.set(valueAt(position));
        refresh();
    });
    // A span held while dragging catches up with the value on release.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        // During the drag refresh() has already recorded this value; unless the flag is cleared it
        // would return early and leave the span and the handle as they were.
        shown_ = false;
        refresh();
    });
    refresh();
}

QString ValueSlider::valueText(double value, const std::string& spec, double displayScale, const QString& unit)
{
    QString text = QString::fromStdString(format(spec.c_str(), value * displayScale));
    if (!unit.isEmpty()) text += QLatin1Char(' ') + unit;
    return text;
}

// Counts the range widths by which the value lies outside, rounded up, and moves that end alone.
// For a range of 0 to 10, the value 13 gives 0 to 20 and -1 gives -10 to 10. The negated test also
// catches a NaN width.
std::pair<double, double> ValueSlider::spanFor(double value, double lower, double upper)
{
    const double width = upper - lower;
    if (!std::isfinite(value) || !(width > 0)) return {lower, upper};
    if (value > upper) return {lower, upper + std::ceil((value - upper) / width) * width};
    if (value < lower) return {lower - std::ceil((lower - value) / width) * width, upper};
    return {lower, upper};
}

int ValueSlider::positionOf(double value) const
{
    const double span = span_.second - span_.first;
    // Neither a non-finite value nor a span without width has a fraction to round, so both show at
    // the left end. With a span of 0 to 20, the value 13 lands on position 650.
    if (!std::isfinite(value) || !(span > 0)) return 0;
    const double fraction = std::clamp((value - span_.first) / span, 0.0, 1.0);
    return int(std::lround(fraction * positions));
}

double ValueSlider::valueAt(int position) const
{
    return span_.first + (span_.second - span_.first) * double(std::clamp(position, 0, positions)) / positions;
}

void ValueSlider::refresh()
{
    if (!value_.get) return;
    const double v = value_.get();
    // NaN does not equal itself, so without its own test a NaN value would be set again on each
    // call.
    if (shown_ && (v == shownValue_ || (std::isnan(v) && std::isnan(shownValue_)))) return;
    shown_ = true;
    shownValue_ = v;
    readout_->setText(valueText(v, spec_, displayScale_, unit_));
    // Showing the model's value is not an edit: no write-back. The handle the user holds
    // stays under the pointer: neither the span nor the position moves then.
    const QSignalBlocker block(slider_);
    if (slider_->isSliderDown()) return;
    span_ = spanFor(v, lower_, upper_);
    slider_->setValue(positionOf(v));
}

void ValueSlider::setLabel(const QString& label)
{
    if (label_->text() != label) label_->setText(label);
}

QString ValueSlider::label() const
{
    return label_->text();
}

QString ValueSlider::readout() const
{
    return readout_->text();
}

}  // namespace varn::ui
