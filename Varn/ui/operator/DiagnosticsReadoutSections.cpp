/*
 * Builds three panel sections that show live tracking telemetry, choose the perception options and
 * tune the feedforward. Each constructor lays out its widgets, subscribes to property changes and
 * then calls its refresh methods once. The refresh methods pull current values from the model, or
 * from the tracker it hands out, so the widgets hold no state of their own that has to be kept in
 * step. User input goes the other way, into model setters and toggles, and the labels follow when
 * the model announces the matching property.
 */
#include "Varn/ui/operator/DiagnosticsReadoutSections.hpp"

#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/ElidedPathLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/PanelLook.hpp"
#include "Varn/ui/operator/PanelTexts.hpp"
#include "Varn/ui/operator/TelemetrySparkline.hpp"
#include "core/base/Format.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

using P = OperatorModel::Property;

// Qt guesses the format of a label by default and would render text that looks like markup. Fixing
// it to plain text shows the characters as they are, also for values set later through setText.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A readout row: the label (caption, semibold, secondary), a flexible space, the value
// (caption, monospaced digits). The help text is the whole row's tooltip.
QLabel* addMetricRow(QVBoxLayout* column, QWidget* parent, const QString& label, const QString& help)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = plainLabel(label, row);
    styleLabel(title, TextStyle::caption, QFont::DemiBold, TextTone::secondary);
    layout->addWidget(title);
    layout->addStretch(1);
    auto* value = plainLabel(QString(), row);
    value->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch before this label pushes it to the right edge, so the values of stacked rows
    // line up whatever the length of their titles.
    layout->addWidget(value);
    row->setToolTip(help);
    column->addWidget(row);
    // Only the value label is handed back, because the title and tooltip stay fixed while the
    // refresh methods rewrite the value. The row belongs to its parent widget, so the caller must
    // not delete the label.
    return value;
}

// The colour swatch of a legend item: a 14 × 3 rounded bar.
class LegendSwatch final : public QWidget {
public:
    LegendSwatch(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(14, 3); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An outline would take up much of a bar only 3 high, so the shape is filled without one.
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawRoundedRect(QRectF(rect()), 1, 1);
    }

private:
    QColor colour_;
};

// Pairs a swatch with its caption in one widget, so that the help text covers both and the pair
// moves as a unit in the legend row. The parent owns the result.
QWidget* legendItem(const QColor& colour, const QString& label, const QString& help, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new LegendSwatch(colour, item), 0, Qt::AlignVCenter);
    auto* text = plainLabel(label, item);
    styleLabel(text, TextStyle::caption2, QFont::Normal, TextTone::secondary);
    layout->addWidget(text);
    item->setToolTip(help);
    return item;
}

// Installs the vertical layout on the section itself, without margins, so the surrounding panel
// decides the inset. FeedforwardSection::addSlider later fetches this layout through layout() and
// casts it to QVBoxLayout, so the type must stay the same.
QVBoxLayout* sectionColumn(QWidget* section)
{
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

}  // namespace

// ---- Telemetry. ----

TelemetrySection::TelemetrySection(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    QVBoxLayout* column = sectionColumn(this);
    column->setSpacing(8);

    sparkline_ = new TelemetrySparkline(this);
    sparkline_->setFixedHeight(sparklineHeight);
    column->addWidget(sparkline_);

    auto* legend = new QHBoxLayout;
    legend->setSpacing(16);
    legend->addWidget(legendItem(colour(NamedColour::yellow), "Subject off-center (pan)",
                                 "Where the tracked subject sits horizontally, as a fraction of the half frame width: "
                                 "0 = dead center, ±1 = the frame edge. This is the error the pan loop nulls (toward "
                                 "the framing target).",
                                 this));
    legend->addWidget(legendItem(colour(NamedColour::cyan), "Pan correction °/s",
                                 "The pan velocity the loop is commanding right now, in rig degrees per second. "
                                 "Plotted against the responsiveness ceiling (vMax).",
                                 this));
    legend->addStretch(1);
    column->addLayout(legend);
    column->addWidget(horizontalDivider(this));

    subjectLock_ = addMetricRow(
        column, this, "Subject lock",
        "Who the tracker thinks the subject is: tracking = a live measurement each frame; coasting = the subject is "
        "briefly hidden and the rig is following a short prediction; lost = no subject, the rig stops and "
        "re-acquires. \"reframing head\" means the close-range guard is easing the tilt up to keep a head in frame.");
    lockConfidence_ = addMetricRow(column, this, "Lock confidence",
                                   "How strongly the perception stack believes the box it is following is still the "
                                   "locked subject. A slide toward zero is what precedes coasting and then a lost "
                                   "lock.");
    column->addWidget(horizontalDivider(this));
    offTarget_ = addMetricRow(column, this, "Off target (pan)",
                              "How far the subject sits from the framing target right now, in rig degrees, next to "
                              "the stillness zone it has to leave before the pan starts moving — the same zone the "
                              "dashed white lines on the preview show. Inside the zone the rig deliberately holds "
                              "still.");
    holdGate_ = addMetricRow(column, this, "Hold gate (pan)",
                             "What the pan hold gate is doing: HOLDING = parked inside the stillness zone; EASING = "
                             "blending between hold and follow; MOVING = following, and \"committed\" means the "
                             "sustained-move latch is open so brief detection noise will not stall the move. "
                             "— while the smooth tracker is not steering pan (tracking off, no subject locked, "
                             "the virtual rig, a jog or a measurement).");
    commandedRate_ = addMetricRow(column, this, "Commanded rate",
                                  "The velocity being commanded on each axis in rig degrees per second (positive pan = "
                                  "right, positive tilt = camera down). The chart above plots the pan trace only.");
    column->addWidget(horizontalDivider(this));
    videoLatency_ = addMetricRow(column, this, "Video latency",
                                 "How old the picture the loop is acting on is: median and 95th-percentile age from "
                                 "the camera's frame timestamp to the control tick that consumes it, plus \"det\" — "
                                 "the age of the newest full detection behind the box being followed.");
    delayCompensation_ = addMetricRow(column, this, "Delay compensation",
                                      "How far ahead the tracker is predicting to cancel the video delay above. "
                                      "\"live\" = measured from this venue's own frame timings; \"default\" = still "
                                      "on the built-in fallback while the measurement warms up.");
    column->addWidget(horizontalDivider(this));

    // The loop-trace recorder.
    auto* traceRow = new QHBoxLayout;
    traceRow->setSpacing(8);
    traceButton_ = prominentButton("Record loop trace", "record.circle", accentColour(this), this);
    traceButton_->setToolTip("Write every control tick (60 Hz) to a CSV file for offline tuning — numbers only, no "
                             "video. The file path is shown below.");
    traceRow->addWidget(traceButton_);
    traceRec_ = plainLabel("● REC", this);
    styleLabel(traceRec_, TextStyle::caption2, QFont::Bold, colour(NamedColour::red));
    traceRow->addWidget(traceRec_);
    traceRow->addStretch(1);
    column->addLayout(traceRow);
    tracePath_ = new ElidedPathLabel(2, this);
    tracePath_->setFont(monospacedFont(TextStyle::caption2));
    setTextColour(tracePath_, TextTone::tertiary);
    column->addWidget(tracePath_);
    // The click only asks the model to toggle. The button's text and colour change in
    // refreshTrace, once the model reports isRecordingTelemetry, so the button shows the model's
    // state and not the click.
    connect(traceButton_, &QPushButton::clicked, this, [this] { model_.toggleLoopTrace(); });

    subscriptions_.onModel([this](P p) {
        switch (p) {
        case P::telemetry: refreshChart(); break;
        // The motion readout feeds both halves of the section: its vMax scales the chart, and its
        // confidence, offsets and velocities fill the rows.
        case P::readoutMotion:
            refreshChart();
            refreshReadouts();
            break;
        // The subject lock text takes tiltReframing from this readout, so the tracker line has to
        // be refreshed here too, not just when the identity state changes.
        case P::readoutState:
            refreshTracker();
            refreshReadouts();
            break;
        case P::readoutLatency:
        // Two of the rows depend on useSmoothTracker(), which is a setting and not a measurement,
        // so changes to the tuning controls rewrite the readouts as well.
        case P::tuningControls: refreshReadouts(); break;
        case P::isRecordingTelemetry:
        case P::telemetryTracePath: refreshTrace(); break;
        default: break;
        }
    });
    // The identity state is a property of the tracker, not of the model, and so arrives through a
    // subscription of its own. Other tracker properties are ignored.
    subscriptions_.onTracker([this](VisionSubjectTracker::Property p) {
        if (p == VisionSubjectTracker::Property::identityState) refreshTracker();
    });
    // The value labels were created empty, so one pass through the four refresh methods gives them
    // their first content without waiting for a change.
    refreshChart();
    refreshTracker();
    refreshReadouts();
    refreshTrace();
}

// Samples and vertical limit come from two different model properties. Both are set on each call,
// so a change of either one leaves the chart with a matching pair.
void TelemetrySection::refreshChart()
{
    sparkline_->setSamples(model_.telemetry());
    sparkline_->setVMax(model_.readoutMotion().vMax);
}

void TelemetrySection::refreshTracker()
{
    // The model may have no tracker, and then the text gets an empty identity state, the same as
    // from a tracker that reports none. The pointer is fetched on each call and not kept, so a
    // replaced tracker cannot leave a stale one here.
    const VisionSubjectTracker* tracker = model_.tracker();
    subjectLock_->setText(texts::subjectLock(tracker ? tracker->identityState() : std::nullopt,
                                             model_.readoutState().tiltReframing));
}

// Rewrites the six rows from lock confidence to delay compensation in one go, whichever readout
// changed. The subject lock row is left out, because it needs the tracker and has its own
// refreshTracker.
void TelemetrySection::refreshReadouts()
{
    const auto& state = model_.readoutState();
    const auto& motion = model_.readoutMotion();
    const auto& latency = model_.readoutLatency();
    lockConfidence_->setText(texts::lockConfidence(state.hasLock, motion.confidence));
    // Besides the offset, the text gets the lock state, the smooth tracker setting and the onset
    // threshold, so the formatter can tell a real offset from a moment when the number has no
    // meaning.
    offTarget_->setText(
        texts::offTarget(state.locked, motion.panOffTargetDeg, model_.useSmoothTracker(), motion.panMotionOnsetDeg));
    holdGate_->setText(texts::holdGate(model_.useSmoothTracker(), state.trackingEnabled, motion.panTrackerSteering,
                                       motion.panMoveLatched, motion.panHoldFactor));
    commandedRate_->setText(texts::commandedRate(motion.panVelocityCommand, motion.tiltVelocityCommand));
    videoLatency_->setText(texts::videoLatency(double(latency.pixelAgeMedianMs), double(latency.pixelAgeP95Ms),
                                               double(latency.detectionAgeMs)));
    delayCompensation_->setText(texts::delayCompensation(double(latency.visionDelayEstMs), latency.visionDelayIsLive));
}

// Brings the button, the REC mark and the path in line with the model. It runs for a change of the
// recording flag or of the path, so the order in which the two arrive does not matter.
void TelemetrySection::refreshTrace()
{
    const bool recording = model_.isRecordingTelemetry();
    // The same button is restyled instead of being swapped for another, which keeps its click
    // connection and its place in the row.
    if (recording) setProminent(traceButton_, "Stop recording", "stop.circle.fill", colour(NamedColour::red));
    else setProminent(traceButton_, "Record loop trace", "record.circle", accentColour(this));
    traceRec_->setVisible(recording);
    // Set whether or not a recording is running, so a path the model still holds after stopping
    // stays readable.
    tracePath_->setPath(QString::fromStdString(model_.telemetryTracePath()));
}

// ---- Perception. ----

PerceptionSection::PerceptionSection(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    QVBoxLayout* column = sectionColumn(this);
    column->setSpacing(6);
    const TextColour tertiary = TextTone::tertiary;

    // The title above the picker: beside it, the entries would not fit the column.
    auto* pickerRow = new QVBoxLayout;
    pickerRow->setSpacing(4);
    auto* pickerTitle = plainLabel("Frame-to-frame tracker", this);
    pickerTitle->setFont(ui::font(TextStyle::callout));
    pickerRow->addWidget(pickerTitle);
    trackerPicker_ = new QComboBox(this);
    trackerPicker_->setAccessibleName("Frame-to-frame tracker");
    trackerPicker_->setFont(ui::font(TextStyle::callout));
    // The desktop build follows the person with point flow, not the other platform's
    // framework tracker: the entry says what runs.
    trackerPicker_->addItem("Point-flow tracker — default", int(HotPathChoice::vision));
    // The enum value travels as item data, so the handlers below do not depend on the order of the
    // entries. Entries can be reordered or inserted without touching them.
    trackerPicker_->addItem("FEAR neural tracker — experimental", int(HotPathChoice::fear));
    trackerPicker_->setToolTip("Which tracker follows the locked person from frame to frame, in between the slower "
                               "full detection passes.");
    letPickerShrink(trackerPicker_);
    pickerRow->addWidget(trackerPicker_);
    column->addLayout(pickerRow);
    column->addWidget(panelCaption("Follows the locked person between full detection passes. Takes effect the next "
                                   "time you lock. Point flow is the validated default; the FEAR neural tracker is an "
                                   "experimental candidate under benchmark — do not use it on a live shoot.",
                                   this, tertiary));
    column->addWidget(horizontalDivider(this));
    reidToggle_ = new QCheckBox(this);
    reidToggle_->setToolTip("After a lost lock, compare a candidate's appearance against the old subject before "
                            "re-locking, so the rig does not grab the wrong person. Research only — the bundled model "
                            "is not cleared to ship.");
    QWidget* reidRow = wrappingCheckBox(reidToggle_, "Match by appearance before re-locking (research)", this);
    // The row gets the checkbox's tooltip as well, so that the help also appears when the pointer
    // rests beside the box.
    reidRow->setToolTip(reidToggle_->toolTip());
    column->addWidget(reidRow);
    column->addWidget(panelCaption("Appearance re-identification (OSNet) gating re-acquisition after a lost lock. "
                                   "RESEARCH BENCHMARKING ONLY — the bundled weights are a recorded ship-block "
                                   "(App/Resources/Models/README.md).",
                                   this, tertiary));

    // QComboBox emits activated for a choice by the user but not for setCurrentIndex. refresh()
    // can therefore move the selection without sending the value back to the model;
    // currentIndexChanged would not keep the two apart.
    connect(trackerPicker_, &QComboBox::activated, this, [this](int index) {
        model_.setHotPathChoice(HotPathChoice(trackerPicker_->itemData(index).toInt()));
    });
    // For the same reason this listens to clicked, which setChecked does not emit, and not to
    // toggled, which it does.
    connect(reidToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setReidGateEnabled(on); });
    subscriptions_.onModel([this](P p) {
        if (p == P::hotPathChoice || p == P::reidGateEnabled) refresh();
    });
    refresh();
}

void PerceptionSection::refresh()
{
    // findData returns -1 when no entry carries the model's choice, and the picker then shows no
    // selection. A new HotPathChoice that the model can report therefore needs an entry of its
    // own.
    trackerPicker_->setCurrentIndex(trackerPicker_->findData(int(model_.hotPathChoice())));
    reidToggle_->setChecked(model_.reidGateEnabled());
}

// ---- Feed-forward tuning. ----

FeedforwardSection::FeedforwardSection(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    QVBoxLayout* column = sectionColumn(this);
    column->setSpacing(12);

    auto* headline = new QWidget(this);
    auto* headlineRow = new QHBoxLayout(headline);
    headlineRow->setContentsMargins(0, 0, 0, 0);
    auto* lagTitle = plainLabel("Tracking lag (moving)", headline);
    styleLabel(lagTitle, TextStyle::caption, QFont::DemiBold, TextTone::secondary);
    // The title and the number have different font sizes, so both are aligned on their baseline;
    // centring them would leave the small text visibly off the line of the large one.
    headlineRow->addWidget(lagTitle, 0, Qt::AlignBaseline);
    headlineRow->addStretch(1);
    lag_ = plainLabel(QString(), headline);
    lag_->setFont(ui::font(TextStyle::title3, QFont::DemiBold, true));
    headlineRow->addWidget(lag_, 0, Qt::AlignBaseline);
    headline->setToolTip("How far behind the subject the framing runs while they are moving, in rig degrees (a "
                         "running average). Green under 1°, orange past 2.5°.");
    column->addWidget(headline);
    column->addWidget(horizontalDivider(this));

    // The first argument is also the index into sliders_, so the five calls together fill the rows
    // that refreshSliders walks through. The two numbers are the ends of the slider's range. An
    // empty caption, as here, adds no caption line.
    addSlider(strength, "Strength", 0, 1, QString());
    addSlider(smoothing, "Smoothing", 0.1, 0.5, "lower = snappier, higher = smoother");
    addSlider(gate, "Gate", 0.005, 0.06,
              "velocity sway rejection for the feedforward — not the positional dead zone (see Dead zone)");
    addSlider(release, "Release", 0.03, 0.3, "how fast tracking lets go when you stop — lower kills stop-overshoot");
    addSlider(deadZone, "Dead zone", 0.01, 0.15, "how far off-center the subject can drift before the rig corrects");

    column->addWidget(panelCaption(
        "These sliders belong to the OLDER control law: they change the rig only while Smooth tracking is switched "
        "off (the A/B). With Smooth tracking on — the shipping default — the lag number above is still live, but "
        "these sliders do nothing. Tune on the real rig; watch the lag number while walking. Physical mode only.",
        this, TextTone::tertiary));

    subscriptions_.onModel([this](P p) {
        if (p == P::readoutMotion) refreshLag();
        else if (p == P::tuningControls || p == P::kinematics) refreshSliders();
    });
    refreshLag();
    refreshSliders();
}

// Builds a header with title and value, the slider and an optional caption, and stores the value
// label and slider under the given index. It needs the section's column to be installed already,
// and has to run for each of the five sliders before refreshSliders, which uses their pointers
// unchecked.
void FeedforwardSection::addSlider(Slider which, const QString& label, double lower, double upper,
                                   const QString& caption)
{
    SliderRow& row = sliders_[std::size_t(which)];
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    auto* header = new QHBoxLayout;
    auto* title = plainLabel(label, this);
    styleLabel(title, TextStyle::caption, QFont::DemiBold, TextTone::secondary);
    header->addWidget(title);
    header->addStretch(1);
    row.value = plainLabel(QString(), this);
    row.value->setFont(ui::font(TextStyle::caption, QFont::Medium, true));
    setTextColour(row.value, colour(NamedColour::cyan));
    header->addWidget(row.value);
    stack->addLayout(header);
    row.slider = new DoubleSlider(lower, upper, 1000, this);
    row.slider->setAccessibleName(label);
    stack->addWidget(row.slider);
    if (!caption.isEmpty()) stack->addWidget(panelCaption(caption, this, TextTone::tertiary));
    // layout() returns the base type QLayout, which has no addLayout of this kind. The cast holds
    // because sectionColumn installed a QVBoxLayout at the start of the constructor.
    static_cast<QVBoxLayout*>(layout())->addLayout(stack);
    // The slider's identity is captured by value, because the parameter is gone by the time the
    // signal fires.
    connect(row.slider, &DoubleSlider::valueEdited, this, [this, which](double v) { setValue(which, v); });
}

// Maps a slider to its model getter. It must pair up with setValue below: if the two named
// different properties for one slider, an edit would change one value and the refresh would
// display another.
double FeedforwardSection::value(Slider which) const
{
    switch (which) {
    case strength: return model_.ffGain();
    case smoothing: return model_.ffSmoothingTau();
    case gate: return model_.ffGate();
    case release: return model_.ffReleaseTau();
    case deadZone: return model_.deadZone();
    }
    // Reached only for a number that is none of the five enumerators, since the cases above
    // return.
    return 0;
}

// Passes an edit on to the model and leaves the label alone. The text follows through
// refreshSliders when the model announces tuningControls.
void FeedforwardSection::setValue(Slider which, double value)
{
    switch (which) {
    case strength: model_.setFfGain(value); break;
    case smoothing: model_.setFfSmoothingTau(value); break;
    case gate: model_.setFfGate(value); break;
    case release: model_.setFfReleaseTau(value); break;
    case deadZone: model_.setDeadZone(value); break;
    }
}

void FeedforwardSection::refreshLag()
{
    const double lag = model_.readoutMotion().movingLagDeg;
    lag_->setText(QString::fromStdString(format("%.2f°", lag)));
    // The colour depends on the size of the lag and is then adjusted to be readable on the
    // palette's base colour. It has to be set again with each new number, as the lag may have
    // crossed a threshold.
    setTextColour(lag_, readableOn(colour(texts::trackingLagColour(lag)), palette().color(QPalette::Base)));
}

// Updates all five rows on any tuning or kinematics change, because tuningControls does not say
// which value moved.
void FeedforwardSection::refreshSliders()
{
    for (Slider which : {strength, smoothing, gate, release, deadZone}) {
        const SliderRow& row = sliders_[std::size_t(which)];
        const double v = value(which);
        QString text;
        switch (which) {
        case strength: text = QString::fromStdString(format("%.2f", v)); break;
        // Smoothing and release are times and share one format: 0.25 reads "0.25s".
        case smoothing:
        case release: text = QString::fromStdString(format("%.2fs", v)); break;
        // The gate gets a third decimal because its range is just 0.005 to 0.06. With two, 0.012
        // and 0.014 would both read "0.01"; here they read "0.012" and "0.014".
        case gate: text = QString::fromStdString(format("%.3f", v)); break;
        case deadZone: text = texts::deadZone(v, model_.kinematics().hfovDegrees); break;
        }
        row.value->setText(text);
        // The slider is set from the value just read, so it and the text beside it show the same
        // number, also when the change came from somewhere other than this slider.
        row.slider->setValue(v);
    }
}

}  // namespace varn::ui
