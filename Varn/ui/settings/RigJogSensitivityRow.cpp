/*
 * Shows and edits the jog step of one MIDI action, converting between slider positions and degrees
 * on a logarithmic scale. The slider and the reset button both write through store into the
 * manager's map. Nothing is redrawn after a write here: the labels follow when the owner calls
 * refresh, which moves the slider with its signals blocked so that the redraw does not write the
 * step again.
 */
#include "Varn/ui/settings/RigJogSensitivityRow.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/settings/MidiLearnRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

// The ends of the scale as powers of ten, about -2.301 and -0.301. They lie two decades apart, so
// 1000 slider positions multiply the step by ten.
const double kLogMin = std::log10(RigJogSensitivityRow::kMinStep);
const double kLogMax = std::log10(RigJogSensitivityRow::kMaxStep);

QString perDetentText(double step) { return QString::asprintf("%.4g°/detent", step); }

}  // namespace

RigJogSensitivityRow::RigJogSensitivityRow(MidiAction action, MidiInputManager& midi, QWidget* parent)
    : QWidget(parent), action_(action), midi_(midi)
{
    const TextColour secondary = TextTone::secondary;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* title = new QLabel("Sensitivity", this);
    styleLabel(title, TextStyle::caption, QFont::Normal, secondary);
    title->setFixedWidth(MidiLearnRow::kLabelWidth);
    title->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    row->addWidget(title);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSliderSteps);
    slider_->setAccessibleName("Sensitivity");
    slider_->setToolTip("Degrees of rig motion per encoder detent");
    row->addWidget(slider_, 1);

    auto* values = new QVBoxLayout;
    values->setSpacing(1);
    perDetent_ = new QLabel(this);
    perDetent_->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
    perDetent_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    perTurn_ = new QLabel(this);
    styleLabel(perTurn_, TextStyle::caption2, QFont::Normal, secondary);
    perTurn_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    values->addWidget(perDetent_);
    values->addWidget(perTurn_);
    auto* valueColumn = new QWidget(this);
    valueColumn->setLayout(values);
    values->setContentsMargins(0, 0, 0, 0);
    valueColumn->setFixedWidth(96);
    row->addWidget(valueColumn);

    const double def = MidiMap::defaultJogStep(action_);
    reset_ = symbolButton("arrow.counterclockwise.circle.fill", secondaryText(palette()), 14,
                          QStringLiteral("Reset to the default ") + perDetentText(def), this);
    row->addWidget(reset_);

    // Each movement writes the step under the slider, unrounded.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) { store(stepAt(position)); });
    // Stores the exact default, not the step of the nearest slider position. The two can differ
    // slightly, and refresh compares with the default exactly.
    connect(reset_, &QToolButton::clicked, this, [this] { store(MidiMap::defaultJogStep(action_)); });
    refresh();
}

// The stored step is returned without clamping. If it lies outside the slider's range, the labels
// show the true value while the slider rests at its end.
double RigJogSensitivityRow::shownStep() const
{
    const MidiBinding* binding = midi_.map().binding(action_);
    return binding ? binding->jogStep : MidiMap::defaultJogStep(action_);
}

// Finds the nearest position for a step: 0.05 lies halfway between the logarithms, giving fraction
// 0.5 and position 1000. Clamping first keeps zero and negative steps away from the logarithm;
// they land on position 0.
int RigJogSensitivityRow::sliderPosition(double step)
{
    const double clamped = std::clamp(step, kMinStep, kMaxStep);
    const double fraction = (std::log10(clamped) - kLogMin) / (kLogMax - kLogMin);
    return int(std::lround(fraction * kSliderSteps));
}

// Inverse of sliderPosition, up to rounding: position 1000 gives 0.05 again. Neighbouring
// positions differ by about 0.23 percent, so a step that was not set with the slider may not
// survive the round trip exactly.
double RigJogSensitivityRow::stepAt(int position)
{
    const double fraction = std::clamp(position, 0, kSliderSteps) / double(kSliderSteps);
    return std::pow(10.0, kLogMin + fraction * (kLogMax - kLogMin));
}

void RigJogSensitivityRow::store(double step)
{
    // An unbound action changes nothing and saves nothing.
    midi_.updateMap([this, step](MidiMap& map) { return map.setJogStep(step, action_); });
}

void RigJogSensitivityRow::refresh()
{
    const bool bound = midi_.map().binding(action_) != nullptr;
    const double step = shownStep();
    {
        // Without the block, setValue would emit valueChanged and store the rounded step of the
        // slider position over the exact one in the map.
        const QSignalBlocker block(slider_);
        slider_->setValue(sliderPosition(step));
    }
    perDetent_->setText(perDetentText(step));
    perTurn_->setText(QString::asprintf("≈ %.4g°/turn", step * 100));

    // An unbound action shows its default step, so this is true for it as well and the reset is
    // disabled.
    const bool atDefault = step == MidiMap::defaultJogStep(action_);
    reset_->setEnabled(!atDefault);
    setOpacity(reset_, atDefault ? 0.25 : 1.0);

    setEnabled(bound);
    setOpacity(this, bound ? 1.0 : 0.25);
}

}  // namespace varn::ui
