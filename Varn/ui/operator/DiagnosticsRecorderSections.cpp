/*
 * Builds three card contents whose controls never update their own appearance on a click. In the
 * clip and latency sections a user action goes to the model (cancelling goes to the control
 * engine), the model announces the property that changed, and refresh() rewrites the widgets from
 * the model. Their constructors therefore create the widgets first, then connect and subscribe,
 * and call refresh() last to show the starting state. The clip section also runs a timer that
 * moves the elapsed time between model changes. The export section has no refresh; it only hands
 * its button the services it needs.
 */
#include "Varn/ui/operator/DiagnosticsRecorderSections.hpp"

#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/ui/common/DiagnosticsExportButton.hpp"
#include "Varn/ui/common/ElidedPathLabel.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/MeasurementStatusView.hpp"
#include "Varn/ui/operator/PanelLook.hpp"
#include "Varn/ui/operator/PanelTexts.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

using P = OperatorModel::Property;

QLabel* recLabel(QWidget* parent)
{
    auto* label = new QLabel("● REC", parent);
    styleLabel(label, TextStyle::caption2, QFont::Bold, colour(NamedColour::red));
    return label;
}

}  // namespace

// ---- Benchmark clip. ----

const std::vector<ClipScenario>& BenchClipSection::scenarios()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The id "custom" must stay as spelled here, because refresh() compares against
    // it to show the custom field.
    static const std::vector<ClipScenario> list = {
        {"S1-still-subject", "S1 · Still subject"},     {"S2-lateral-walk", "S2 · Lateral walk"},
        {"S3-crossing", "S3 · Crossing"},               {"S4-pillar-occlusion", "S4 · Pillar occlusion"},
        {"S5-wrong-emerger", "S5 · Wrong emerger"},     {"S6-turn-360", "S6 · Turn 360"},
        {"S7-approach", "S7 · Approach"},               {"S8-crowd-crossing", "S8 · Crowd crossing"},
        {"S9-long-run", "S9 · Long run"},               {"S10-panning", "S10 · Panning"},
        {"custom", "Custom…"},
    };
    return list;
}

// Creates every widget unconditionally; refresh() then decides which are shown or enabled, so all
// pointers must be set before it runs at the end.
BenchClipSection::BenchClipSection(OperatorModel& model, const Clock& clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock), subscriptions_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const TextColour tertiary = TextTone::tertiary;

    column->addWidget(panelCaption("Films the live camera to a video file plus a notes sidecar, so the same footage can "
                                   "be replayed through the tracking benchmark later. Recording does not change how "
                                   "the rig behaves.",
                                   this, tertiary));

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    auto* pickerTitle = new QLabel("Scenario", this);
    pickerTitle->setFont(ui::font(TextStyle::callout));
    pickerRow->addWidget(pickerTitle);
    scenario_ = new QComboBox(this);
    scenario_->setAccessibleName("Scenario");
    scenario_->setFont(ui::font(TextStyle::callout));
    // The id travels as item data beside the visible label. The pick handler and refresh() both go
    // by the id, so a label can be reworded without touching what the model stores.
    for (const ClipScenario& s : scenarios())
        scenario_->addItem(QString::fromStdString(s.label), QString::fromStdString(s.id));
    scenario_->setToolTip("Which standard test situation you are filming (S1–S10) — it names the clip so the "
                          "benchmark can compare like with like.");
    letPickerShrink(scenario_);
    pickerRow->addWidget(scenario_, 1);
    column->addLayout(pickerRow);

    custom_ = new QLineEdit(this);
    custom_->setPlaceholderText("Custom scenario id");
    custom_->setFont(ui::font(TextStyle::callout));
    column->addWidget(custom_);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    record_ = prominentButton("Record clip", "record.circle", accentColour(this), this);
    controls->addWidget(record_);
    rec_ = recLabel(this);
    controls->addWidget(rec_);
    elapsed_ = new QLabel(this);
    styleLabel(elapsed_, TextStyle::caption2, QFont::Normal, TextTone::secondary);
    elapsed_->setFont(ui::font(TextStyle::caption2, QFont::Normal, true));
    controls->addWidget(elapsed_);
    controls->addStretch(1);
    marker_ = borderedButton("Marker", "bookmark.fill", this);
    marker_->setToolTip("Drop a numbered sidecar marker (bracket occlusion windows while filming)");
    controls->addWidget(marker_);
    column->addLayout(controls);

    stopped_ = new SymbolLabel("exclamationmark.triangle", QString(), TextStyle::caption2, QFont::Normal, this);
    stopped_->setWrapping(true);
    stopped_->setColour(colour(NamedColour::orange));
    column->addWidget(stopped_);

    folder_ = new ElidedPathLabel(2, this);
    folder_->setFont(monospacedFont(TextStyle::caption2));
    setTextColour(folder_, tertiary);
    column->addWidget(folder_);

    // activated fires only for a user's choice, not for the setCurrentIndex call in refresh(), so
    // showing the model's scenario does not write it back. textEdited below has the same property
    // against setText.
    connect(scenario_, &QComboBox::activated, this,
            [this](int index) { model_.setClipScenario(scenario_->itemData(index).toString().toStdString()); });
    connect(custom_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setClipCustomLabel(text.toStdString()); });
    // One button does both jobs. It asks the model at the moment of the click instead of trusting
    // its caption, so the action fits the current recording state.
    connect(record_, &QPushButton::clicked, this, [this] {
        if (model_.isRecordingClip()) model_.stopClipRecording();
        else model_.startClipRecording();
    });
    connect(marker_, &QPushButton::clicked, this, [this] { model_.addClipMarker(); });
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, &BenchClipSection::tick);

    // These cases match the model properties that refresh() reads directly; a new one read there
    // needs its case here, or the section will show a stale value.
    subscriptions_.onModel([this](P p) {
        switch (p) {
        case P::clipScenario:
        case P::clipCustomLabel:
        case P::isRecordingClip:
        case P::clipRecordingStartDate:
        case P::clipStoppedReason:
        case P::lastClipDirectory: refresh(); break;
        default: break;
        }
    });
    refresh();
}

void BenchClipSection::refresh()
{
    const bool recording = model_.isRecordingClip();
    // An id that is not in the list gives findData's -1, which leaves the picker with no
    // selection.
    scenario_->setCurrentIndex(scenario_->findData(QString::fromStdString(model_.clipScenario())));
    // The scenario and the custom id are locked while a clip is being recorded, so they cannot be
    // changed from here halfway through it.
    scenario_->setEnabled(!recording);
    custom_->setVisible(model_.clipScenario() == "custom");
    custom_->setEnabled(!recording);
    const QString label = QString::fromStdString(model_.clipCustomLabel());
    // Typing comes back here through the model. Setting the same text again would throw the cursor
    // to the end of the field, so it is set only when it differs.
    if (custom_->text() != label) custom_->setText(label);

    if (recording) setProminent(record_, "Stop clip", "stop.circle.fill", colour(NamedColour::red));
    else setProminent(record_, "Record clip", "record.circle", accentColour(this));
    rec_->setVisible(recording);
    // Recording can be on without a start date; the elapsed time then stays hidden and the timer
    // stopped.
    const bool timed = recording && model_.clipRecordingStartDate().has_value();
    elapsed_->setVisible(timed);
    // Starting a running QTimer restarts its interval, so refreshes in quick succession would keep
    // putting off the next tick.
    if (timed && !ticker_.isActive()) ticker_.start();
    if (!timed) ticker_.stop();
    // Fills in the time at once; otherwise the label would show old or empty text until the first
    // timeout, half a second later.
    tick();
    marker_->setEnabled(recording);

    const auto& reason = model_.clipStoppedReason();
    if (reason) stopped_->setText(QString::fromStdString(*reason));
    stopped_->setVisible(reason.has_value());

    QString folder;
    // The last clip's folder wins, then the recorder's base folder; with neither, the path is set
    // empty.
    if (const auto& last = model_.lastClipDirectory()) folder = QString::fromStdString(*last);
    else if (const ClipRecorder* recorder = model_.clipRecorder()) folder = QString::fromStdString(recorder->baseDir().string());
    folder_->setPath(folder);
}

void BenchClipSection::tick()
{
    const auto& start = model_.clipRecordingStartDate();
    // Callers need not check first: without a recording or a start date the label keeps its text.
    if (!model_.isRecordingClip() || !start) return;
    // Both values are wall-clock seconds: a start of 1000 and a clock at 1065 pass 65 to the
    // formatter.
    elapsed_->setText(texts::elapsed(clock_.wallSec() - *start));
}

// ---- Rig latency. ----

LatencyTestSection::LatencyTestSection(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* idle = new QWidget;
    auto* idleColumn = new QVBoxLayout(idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(8);
    measure_ = borderedButton("Measure latency", "stopwatch", idle);
    measure_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    idleColumn->addWidget(measure_);
    idleColumn->addWidget(panelCaption("Steps the rig ±3°/s (net zero) and times motor vs image onsets. Physical rig "
                                       "only.",
                                       idle, TextTone::tertiary));
    status_ = new MeasurementStatusView(idle, "Measuring…", this);
    column->addWidget(status_);

    connect(measure_, &QPushButton::clicked, this, [this] { model_.startLatencyTest(); });
    connect(status_->cancelButton(), &QPushButton::clicked, this, [this] {
        // The result may have arrived between drawing and clicking.
        if (!model_.latencyTestState().isRunning()) return;
        // The engine pointer can be null, in which case the click does nothing.
        if (OperatorControlEngine* engine = model_.controlEngine()) engine->cancelLatencyTest();
    });
    subscriptions_.onModel([this](P p) {
        if (p == P::latencyTestState) refresh();
    });
    refresh();
}

void LatencyTestSection::refresh()
{
    // The template argument is the type of the test's result; the function turns a finished result
    // into the text to show, here the summary unchanged.
    status_->setState<std::string>(model_.latencyTestState(),
                                   [](const std::string& summary) { return QString::fromStdString(summary); });
}

// ---- Diagnostics export. ----

DiagnosticsExportSection::DiagnosticsExportSection(OperatorModel& model, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // shared_from_this requires the flight recorder to be owned by a shared_ptr already, and gives
    // the button a share in that ownership.
    DiagnosticsExportButton::Services services{
        model.flight().shared_from_this(), model.calibrationStore(), model.connectionService(), model.defaults(),
        [&model]() -> std::optional<std::string> {
            // Looked up on each call, not when the section is built, so the name is that of the
            // camera present at that time, or none without a camera. The function holds the model
            // by reference.
            const CameraVideoSource* camera = model.camera();
            return camera ? camera->activeDeviceName() : std::nullopt;
        }};
    export_ = new DiagnosticsExportButton(std::move(services), true, this);
    column->addWidget(export_);
    column->addWidget(panelCaption("Bundles the always-on flight recorder (control samples, events, serial health), the "
                                   "system-log tail, and recent crash reports into one zip. State and telemetry only — "
                                   "no video or images, and user paths/usernames are redacted.",
                                   this));
}

}  // namespace varn::ui
