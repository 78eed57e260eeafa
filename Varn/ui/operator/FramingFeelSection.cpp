/*
 * Builds four sliders and two bias controls and ties them to the operator model in both
 * directions. User input goes through the connected lambdas to the model's setters. The value
 * texts are written by refreshFeel() and refreshBias(), which run when the model reports a
 * property and once at the end of construction. A Feel value is also the index into feel_; for the
 * biases, index 0 is the pan bias and index 1 the tilt bias, in bias_ as in the branches that pick
 * a setter.
 */
#include "Varn/ui/operator/FramingFeelSection.hpp"

#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/PanelLook.hpp"
#include "Varn/ui/operator/PanelTexts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varn::ui {

namespace {

using P = OperatorModel::Property;

// The font is set after styleLabel(), so the one given here is the one that stays.
QLabel* valueLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Without this the label would guess the format and could read a text as markup.
    label->setTextFormat(Qt::PlainText);
    styleLabel(label, TextStyle::caption, QFont::Normal, TextTone::secondary);
    label->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
    return label;
}

QToolButton* nudgeButton(const QString& symbol, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText), 10));
    button->setIconSize(QSize(10, 10));
    button->setFixedSize(22, 18);
    button->setToolTip(tip);
    // The toolkit's own repeat while held: each repeat is one click, so one step.
    button->setAutoRepeat(true);
    // Repeats begin after 400 ms and then come every 90 ms, so a button held for one second
    // repeats seven times, at 400 to 940 ms.
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(90);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

FramingFeelSection::FramingFeelSection(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    // This must exist before the first block is added, because the add functions reach it through
    // layout().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    addFeelBlock(smoothness, "Smoothness", "wind",
                 "How much the camera smooths its motion. Higher = slower, more cinematic moves that glide through "
                 "small jitters; lower = the camera reacts immediately to every little movement.",
                 "Responsive", "Very smooth");
    addFeelBlock(stillnessZone, "Stillness zone", "figure.stand",
                 "How far a STANDING subject can shift their weight before the camera corrects. Wider = a swaying or "
                 "gesturing subject is left alone; tighter = the framing is held more exactly, at the cost of small "
                 "frequent moves. The dashed white lines on the preview ARE this zone — they are drawn from the same "
                 "number the tracker uses.",
                 "Tight", "Relaxed");
    addFeelBlock(leadRoom, "Lead room", "arrow.left.and.right",
                 "How much open space the camera leaves AHEAD of a moving subject. Higher leads a walking subject "
                 "toward the trailing third of frame; None keeps them centered.",
                 "None", "Full");
    addFeelBlock(responsiveness, "Responsiveness", "hare",
                 "How quickly the camera accelerates to follow a move. Higher catches fast motion sooner but can feel "
                 "abrupt; lower eases in gently.",
                 "Gentle", "Fast");
    column->addWidget(horizontalDivider(this));
    addBiasBlock(0, "Framing bias",
                 "Holds the subject off-center to the left or right instead of dead center — useful for profiles or "
                 "over-the-shoulder looks. Center keeps them in the middle of frame.",
                 "Nudge the framing bias one step left (hold to repeat)",
                 "Nudge the framing bias one step right (hold to repeat)");
    addBiasBlock(1, "Framing bias ↕",
                 "Adjusts the headroom — the space above the subject's head. Slide right for MORE headroom (the "
                 "subject sits lower in frame), left for LESS. Center keeps them in the middle.",
                 "Less headroom — the subject sits higher in frame (hold to repeat)",
                 "More headroom — the subject sits lower in frame (hold to repeat)");

    // A property redraws just its own block, and properties this section does not show are
    // ignored. A change made by these controls and one made elsewhere are shown by the same path.
    subscriptions_.onModel([this](P p) {
        switch (p) {
        case P::smoothness: refreshFeel(smoothness); break;
        case P::stillnessZone: refreshFeel(stillnessZone); break;
        case P::leadRoom: refreshFeel(leadRoom); break;
        case P::responsiveness: refreshFeel(responsiveness); break;
        case P::framingBias: refreshBias(0); break;
        case P::tiltFramingBias: refreshBias(1); break;
        default: break;
        }
    });
    // Fills in the model's present values. All six blocks must be built by now, since the
    // refreshes use their widget pointers unchecked.
    for (Feel f : {smoothness, stillnessZone, leadRoom, responsiveness}) refreshFeel(f);
    refreshBias(0);
    refreshBias(1);
}

// Fills the slot of feel_ that belongs to `which` and appends its widgets to the column, so the
// order of calls in the constructor is the order on screen. The widgets are children of the
// section, and the block only keeps pointers to them.
void FramingFeelSection::addFeelBlock(Feel which, const QString& title, const QString& symbol, const QString& help,
                                      const QString& leftLabel, const QString& rightLabel)
{
    FeelBlock& block = feel_[std::size_t(which)];
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    // The value label comes first because settingRow() takes it to build the header row.
    block.value = valueLabel(this);
    const SettingRow header = settingRow(title, symbol, help, block.value, this);
    block.info = header.info;
    stack->addWidget(header.row);

    block.slider = new DoubleSlider(0, 1, 1000, this);
    block.slider->setAccessibleName(title);
    block.slider->setToolTip(help);
    stack->addWidget(block.slider);
    // `which` is captured by value, as the handler runs long after this function has returned.
    connect(block.slider, &DoubleSlider::valueEdited, this, [this, which](double v) { setFeelValue(which, v); });

    auto* ends = new QHBoxLayout;
    ends->setContentsMargins(0, 0, 0, 0);
    const TextColour tertiary = TextTone::tertiary;
    auto* left = new QLabel(leftLabel, this);
    styleLabel(left, TextStyle::caption2, QFont::Normal, tertiary);
    auto* right = new QLabel(rightLabel, this);
    styleLabel(right, TextStyle::caption2, QFont::Normal, tertiary);
    ends->addWidget(left);
    // The stretch takes the spare width and pushes the two words to the ends of the slider.
    ends->addStretch(1);
    ends->addWidget(right);
    stack->addLayout(ends);
    // The cast holds only while the constructor installs a QVBoxLayout; with another layout type
    // it would be undefined behaviour.
    static_cast<QVBoxLayout*>(layout())->addLayout(stack);
}

// Builds a header, a slider between two nudge buttons, and the Re-center button, then connects
// them. Both biases share this code; the index settles which model property the handlers write.
void FramingFeelSection::addBiasBlock(int index, const QString& title, const QString& help, const QString& minusTip,
                                      const QString& plusTip)
{
    BiasBlock& block = bias_[std::size_t(index)];
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    block.value = valueLabel(this);
    const SettingRow header = settingRow(title, "camera.metering.center.weighted", help, block.value, this);
    block.info = header.info;
    stack->addWidget(header.row);

    auto* nudgeRow = new QHBoxLayout;
    nudgeRow->setSpacing(8);
    block.minus = nudgeButton("minus", minusTip, this);
    block.slider = new DoubleSlider(-biasLimit, biasLimit, 800, this);
    block.slider->setAccessibleName(title);
    block.slider->setToolTip(help);
    block.plus = nudgeButton("plus", plusTip, this);
    nudgeRow->addWidget(block.minus);
    nudgeRow->addWidget(block.slider, 1);
    nudgeRow->addWidget(block.plus);
    stack->addLayout(nudgeRow);

    block.recenter = new QPushButton("Re-center", this);
    block.recenter->setFlat(true);
    block.recenter->setCursor(Qt::PointingHandCursor);
    block.recenter->setFont(ui::font(TextStyle::caption));
    block.recenter->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-align: left; }")
                                      .arg(accentColour(this).name()));
    // The button keeps the size of its text, so the empty space to its right does not react to
    // clicks.
    block.recenter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stack->addWidget(block.recenter, 0, Qt::AlignLeft);
    static_cast<QVBoxLayout*>(layout())->addLayout(stack);

    // Decided once here and copied into the four handlers below.
    const bool pan = index == 0;
    // The nudge buttons hand the model a signed step of 0.02, not a new value, so they do not
    // depend on the slider's position.
    connect(block.minus, &QToolButton::clicked, this, [this, pan] {
        pan ? model_.nudgeFramingBias(-nudgeStep) : model_.nudgeTiltFramingBias(-nudgeStep);
    });
    connect(block.plus, &QToolButton::clicked, this, [this, pan] {
        pan ? model_.nudgeFramingBias(nudgeStep) : model_.nudgeTiltFramingBias(nudgeStep);
    });
    connect(block.slider, &DoubleSlider::valueEdited, this, [this, pan](double v) {
        // Keeps what the slider sends within -0.4 to 0.4: a value of 0.43 would be sent as 0.4.
        const double clamped = std::clamp(v, -biasLimit, biasLimit);
        pan ? model_.setFramingBias(clamped) : model_.setTiltFramingBias(clamped);
    });
    // Writes only the model. The text, the slider and the button's own visibility follow in
    // refreshBias() once the model reports the change.
    connect(block.recenter, &QPushButton::clicked, this,
            [this, pan] { pan ? model_.setFramingBias(0) : model_.setTiltFramingBias(0); });
}

double FramingFeelSection::feelValue(Feel which) const
{
    switch (which) {
    case smoothness: return model_.smoothness();
    case stillnessZone: return model_.stillnessZone();
    case leadRoom: return model_.leadRoom();
    case responsiveness: return model_.responsiveness();
    }
    // Reached only with a value outside the four enumerators. The switch has no default, so a
    // compiler can warn when a new enumerator is not handled.
    return 0;
}

// The value goes on as the slider gave it; no limit is applied here, unlike for the biases.
void FramingFeelSection::setFeelValue(Feel which, double value)
{
    switch (which) {
    case smoothness: model_.setSmoothness(value); break;
    case stillnessZone: model_.setStillnessZone(value); break;
    case leadRoom: model_.setLeadRoom(value); break;
    case responsiveness: model_.setResponsiveness(value); break;
    }
}

// Every index other than 0 reads the tilt bias.
double FramingFeelSection::biasValue(int index) const
{
    return index == 0 ? model_.framingBias() : model_.tiltFramingBias();
}

// Reads the value back from the model rather than taking it from the slider, so the text and the
// slider show what the model holds even if that differs from what was sent.
void FramingFeelSection::refreshFeel(Feel which)
{
    const FeelBlock& block = feel_[std::size_t(which)];
    const double v = feelValue(which);
    // The stillness zone has its own wording; the other three are shown as percentages.
    block.value->setText(which == stillnessZone ? texts::stillness(v) : texts::percent(v));
    block.slider->setValue(v);
}

void FramingFeelSection::refreshBias(int index)
{
    const BiasBlock& block = bias_[std::size_t(index)];
    const double v = biasValue(index);
    block.value->setText(index == 0 ? texts::framingBias(v) : texts::headroom(v));
    // One test drives both the colour and the Re-center button, so a highlighted value and an
    // offered reset go together.
    const bool off = texts::biasOffCentre(v);
    setTextColour(block.value, off ? TextColour(colour(NamedColour::cyan)) : TextTone::secondary);
    block.slider->setValue(v);
    // A hidden button takes no room in the layout, so the block grows and shrinks with this.
    block.recenter->setVisible(off);
}

}  // namespace varn::ui
