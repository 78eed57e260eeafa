/*
 * Builds a column of three cards and keeps them in step with the operator model. The constructor
 * creates the widgets first, then subscribes to model, camera and calibration changes, and last
 * runs the refresh methods once; these use the widgets without null checks, so that order matters.
 * From then on data runs in a loop: a control's handler writes to the model, and change
 * notifications call the refresh methods, which show what the model holds. The field of view has
 * an extra stage, since typed text waits in the field until Return or a loss of focus commits it.
 */
#include "Varn/ui/operator/OperatorControlsView.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/ui/common/EntryNote.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/AutoCalibrateFovButton.hpp"
#include "Varn/ui/operator/FramingFeelSection.hpp"
#include "Varn/ui/operator/InfoButton.hpp"
#include "Varn/ui/operator/PanelCard.hpp"
#include "Varn/ui/operator/PanelLook.hpp"
#include "Varn/ui/operator/PanelTexts.hpp"
#include "core/base/Format.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

using P = OperatorModel::Property;

// These texts describe what the model and the rig do rather than anything done in this class, so a
// change of behaviour there has to be carried into the wording here.
const char* const fovHelp =
    "The lens's horizontal angle of view. The tracker turns what it sees into real-world angles using this number, "
    "so it must match the lens (and sensor) for accurate tracking. Auto Calibrate measures it from the rig's own "
    "motion; you can also type it here.";
const char* const connectionHelp =
    "The serial link to the rig: which backend is driving it (a real port, or the built-in Mock Arduino) and the "
    "live status-report rate. Green = trusted real port; blue = mock; orange = handshaking or not connected; orange "
    "\"… lost\" = the selected port failed and Mock Arduino stands in (the rig is not driven) while Varn retries "
    "it; RED \"NO SIGNAL\" = the rig has stopped answering and every rig reading on screen is frozen at its "
    "last value.";
const char* const tiltTrackingHelp =
    "Switch off to frame the height by hand while pan keeps tracking: the tilt axis stops moving on its own (holds "
    "its height, no drift) but still answers the jog arrows and MIDI jog. Switching back on re-acquires the "
    "vertical framing calmly.";
const char* const tiltMotorHelp =
    "Switch off to guarantee the tilt axis cannot move — for shots whose vertical framing must never change. The "
    "worm gear holds the height; pan tracking continues. Switching back on re-acquires calmly (no catch-up move).";
const char* const panMotorHelp =
    "Switch off to guarantee the pan axis cannot move — the rig holds its heading while tilt (if enabled) keeps "
    "tracking. Switching back on re-acquires calmly (no catch-up move).";
const char* const autoParkHelp =
    "If tracking is off and the rig sits idle this long, the motor drivers disable themselves so an abandoned rig "
    "doesn't hold current overnight. Pressing Start, jogging the rig, nudging the framing bias, recalling a "
    "framing, or calibrating wakes it instantly — the worm-gear stages hold position while parked.";
// Used twice in buildRig, as the button's tooltip and as the text behind the info button beside
// it.
const char* const rezeroHelp =
    "Tells the rig that its CURRENT physical position is angle zero, and forgets any saved position for next "
    "launch. Use this only if someone has manually rotated the stage (e.g. during transport or maintenance) so the "
    "tracker's idea of \"where it's pointed\" no longer matches reality — otherwise the rig remembers its position "
    "across a reboot or relaunch automatically.";

// The setting row around the switch shows the title, so here the title goes only into the
// accessible name, which screen readers need. The fixed size policy keeps the row from stretching
// the switch.
SwitchToggle* bareSwitch(const QString& title, QWidget* parent)
{
    auto* toggle = new SwitchToggle(QString(), QString(), accentColour(parent), parent);
    toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toggle->setAccessibleName(title);
    return toggle;
}

}  // namespace

OperatorControlsView::OperatorControlsView(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // scrollingColumn fills in scroll_, which is null until then, so the content widget can only
    // be fetched afterwards.
    QVBoxLayout* column = scrollingColumn(this, 14, 14, &scroll_);
    QWidget* content = scroll_->widget();
    // Always there, so the width the cards wrap their text at never changes under them.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    sourceCard_ = new PanelCard("Source", "video", 8, content);
    buildSource(sourceCard_);
    column->addWidget(sourceCard_);

    feelCard_ = new PanelCard("Framing feel", "slider.horizontal.3", 14, content);
    feel_ = new FramingFeelSection(model_, feelCard_);
    feelCard_->body()->addWidget(feel_);
    column->addWidget(feelCard_);

    rigCard_ = new PanelCard("Rig", "bolt", 8, content);
    buildRig(rigCard_);
    column->addWidget(rigCard_);
    // The stretch takes up spare height, so the cards stay packed at the top of a tall window.
    column->addStretch(1);

    // Six rig properties share one refresh because refreshRig rereads all of them. A new property
    // shown in this column needs a case here, or the column shows its old value until something
    // else triggers the refresh.
    subscriptions_.onModel([this](P p) {
        switch (p) {
        case P::fovStaleWarning: refreshStale(); break;
        case P::tiltTrackingEnabled:
        case P::tiltMotorEnabled:
        case P::panMotorEnabled:
        case P::idleParkMinutes:
        case P::driversParked:
        case P::usingPhysicalRig: refreshRig(); break;
        default: break;
        }
    });
    // A changed device list rebuilds the picker's items and then the selection; a changed active
    // device moves only the selection.
    subscriptions_.onCamera([this](CameraVideoSource::Property p) {
        if (p == CameraVideoSource::Property::availableDevices) refreshCameras();
        else if (p == CameraVideoSource::Property::activeDeviceID) refreshCameraSelection();
    });
    // This also catches values that did not come from the field, so the text follows whatever the
    // calibration store now holds.
    subscriptions_.onCalibration([this] { refreshFieldOfView(); });

    // Brings the freshly built widgets to the model's present state without waiting for a first
    // change.
    refreshCameras();
    refreshFieldOfView();
    refreshStale();
    refreshRig();
}

void OperatorControlsView::buildSource(PanelCard* card)
{
    QVBoxLayout* body = card->body();
    const TextColour secondary = TextTone::secondary;

    // Camera area: the picker while cameras are listed, else the no-camera row.
    cameraArea_ = new QWidget(card);
    auto* cameraColumn = new QVBoxLayout(cameraArea_);
    cameraColumn->setContentsMargins(0, 0, 0, 0);
    cameraColumn->setSpacing(8);
    auto* cameraRow = new QHBoxLayout;
    auto* cameraTitle = new SymbolLabel("camera", "Camera", TextStyle::callout, QFont::Medium, cameraArea_);
    // The title keeps its natural width, so the stretch after it pushes the picker to the right
    // edge.
    cameraTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    cameraRow->addWidget(cameraTitle);
    cameraRow->addStretch(1);
    cameraPicker_ = new QComboBox(cameraArea_);
    cameraPicker_->setAccessibleName("Camera");
    cameraPicker_->setFixedWidth(168);
    cameraPicker_->setFont(ui::font(TextStyle::callout));
    cameraRow->addWidget(cameraPicker_);
    cameraColumn->addLayout(cameraRow);
    externalCaption_ = panelCaption("Using external source. Built-in is the default.", cameraArea_);
    cameraColumn->addWidget(externalCaption_);
    body->addWidget(cameraArea_);
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the refresh methods cannot write a camera back to the model.
    connect(cameraPicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = cameraPicker_->itemData(index).toString();
        model_.selectCamera(id.toStdString());
        // The picker shows the camera that runs, not the one asked for.
        refreshCameraSelection();
    });

    // Counterpart of cameraArea_: refreshCameras shows exactly one of the two, depending on
    // whether the device list is empty.
    noCameraRow_ = new QWidget(card);
    auto* noCamera = new QHBoxLayout(noCameraRow_);
    noCamera->setContentsMargins(0, 0, 0, 0);
    noCamera->setSpacing(8);
    auto* slash = new SymbolLabel("video.slash", QString(), TextStyle::callout, QFont::Normal, noCameraRow_);
    slash->setColour(colour(NamedColour::orange));
    slash->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    noCamera->addWidget(slash);
    auto* none = new QLabel("No camera found", noCameraRow_);
    styleLabel(none, TextStyle::callout, QFont::Normal, secondary);
    noCamera->addWidget(none);
    noCamera->addStretch(1);
    body->addWidget(noCameraRow_);

    body->addWidget(horizontalDivider(card));

    // Field of view.
    auto* fovBlock = new QVBoxLayout;
    fovBlock->setSpacing(8);
    auto* fieldAndUnit = new QWidget(card);
    auto* fieldRow = new QHBoxLayout(fieldAndUnit);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(6);
    fovField_ = new QLineEdit(fieldAndUnit);
    fovField_->setAccessibleName("FOV");
    fovField_->setFixedWidth(56);
    fovField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fovField_->setFont(ui::font(TextStyle::callout));
    // Lets this view see the field's FocusOut event, which commits text the operator leaves
    // without pressing Return.
    fovField_->installEventFilter(this);
    fieldRow->addWidget(fovField_);
    auto* unit = new QLabel("°", fieldAndUnit);
    styleLabel(unit, TextStyle::callout, QFont::Normal, secondary);
    fieldRow->addWidget(unit);
    fovBlock->addWidget(settingRow("Field of view", "viewfinder", fovHelp, fieldAndUnit, card).row);
    // Starts hidden and without text; commitFieldOfView alone fills and shows it, and
    // refreshFieldOfView may hide it again.
    fovNote_ = panelCaption(QString(), card, TextColour::readableOn(NamedColour::orange, QPalette::Window));
    fovNote_->hide();
    fovBlock->addWidget(fovNote_);
    // Return hands the focus back; losing the focus commits (see eventFilter).
    connect(fovField_, &QLineEdit::returnPressed, this, [this] {
        commitFieldOfView();
        fovField_->clearFocus();
    });

    calibrate_ = new AutoCalibrateFovButton(model_, card);
    fovBlock->addWidget(calibrate_);
    fovBlock->addWidget(
        panelCaption("After changing focal length, run Auto Calibrate (or type the new FOV) before tracking.", card));
    // The text is set in refreshStale, once there is a warning to word.
    lensWarning_ = panelNote("exclamationmark.triangle", QString(), colour(NamedColour::orange), card);
    fovBlock->addWidget(lensWarning_);
    body->addLayout(fovBlock);
}

void OperatorControlsView::buildRig(PanelCard* card)
{
    QVBoxLayout* body = card->body();

    // The row is made without a control at its end. Its layout is kept so that setConnectionBadge
    // can append the badge later.
    const SettingRow connection = settingRow("Connection", "cable.connector", connectionHelp, nullptr, card);
    connectionRow_ = connection.layout;
    body->addWidget(connection.row);
    body->addWidget(horizontalDivider(card));

    tiltTracking_ = bareSwitch("Tilt tracking", card);
    body->addWidget(settingRow("Tilt tracking", "person.fill.viewfinder", tiltTrackingHelp, tiltTracking_, card).row);
    manualTiltNote_ = panelNote("hand.point.up.left", "Tilt is manual — jog to frame the height; pan keeps tracking.",
                                colour(NamedColour::cyan), card);
    body->addWidget(manualTiltNote_);
    body->addWidget(horizontalDivider(card));

    tiltMotor_ = bareSwitch("Tilt motor", card);
    body->addWidget(settingRow("Tilt motor", "arrow.up.and.down", tiltMotorHelp, tiltMotor_, card).row);
    panMotor_ = bareSwitch("Pan motor", card);
    body->addWidget(settingRow("Pan motor", "arrow.left.and.right", panMotorHelp, panMotor_, card).row);
    body->addWidget(
        panelCaption("A disabled motor holds its position — tracking, recovery, and jog are all inhibited.", card));
    body->addWidget(horizontalDivider(card));

    autoPark_ = new QComboBox(card);
    autoPark_->setAccessibleName("Auto-park");
    autoPark_->setFixedWidth(92);
    autoPark_->setFont(ui::font(TextStyle::callout));
    // Each item carries its minutes as item data, and both directions rely on that: the activated
    // handler reads the minutes to write, and refreshRig searches them for the item to show. "1
    // hour", for example, writes 60 and "Never" writes 0.
    for (const ParkChoice& choice : parkChoices) autoPark_->addItem(choice.label, choice.minutes);
    body->addWidget(settingRow("Auto-park", "moon.zzz", autoParkHelp, autoPark_, card).row);
    parkedNote_ = panelNote("powersleep", "Parked (idle) — drivers off. Track, jog, nudge, or recall a framing to wake.",
                            colour(NamedColour::orange), card);
    body->addWidget(parkedNote_);

    // The divider is kept as a member because it has to disappear together with the re-zero row,
    // or a stray line would end the card.
    rezeroDivider_ = horizontalDivider(card);
    body->addWidget(rezeroDivider_);
    rezeroRow_ = new QWidget(card);
    auto* rezero = new QHBoxLayout(rezeroRow_);
    rezero->setContentsMargins(0, 0, 0, 0);
    rezero->setSpacing(6);
    rezeroButton_ = borderedButton("Re-zero here", QString(), rezeroRow_);
    rezeroButton_->setToolTip(rezeroHelp);
    rezero->addWidget(rezeroButton_);
    rezero->addWidget(new InfoButton(rezeroHelp, rezeroRow_));
    rezero->addStretch(1);
    body->addWidget(rezeroRow_);

    // The switch handlers only pass the wanted state on. The dependent parts, such as the manual
    // tilt note, follow when the model reports the change and refreshRig runs.
    connect(tiltTracking_, &SwitchToggle::clicked, this, [this](bool on) { model_.setTiltTrackingEnabled(on); });
    connect(tiltMotor_, &SwitchToggle::clicked, this, [this](bool on) { model_.setTiltMotorEnabled(on); });
    connect(panMotor_, &SwitchToggle::clicked, this, [this](bool on) { model_.setPanMotorEnabled(on); });
    connect(autoPark_, &QComboBox::activated, this,
            [this](int index) { model_.setIdleParkMinutes(autoPark_->itemData(index).toDouble()); });
    connect(rezeroButton_, &QPushButton::clicked, this,
            [this] { model_.rezeroAxes(OperatorModel::rezeroButtonMessage); });
}

// Replaces the badge in the connection row. The view deletes the badge it held before, so callers
// must not keep using that one; null leaves the row without a badge.
void OperatorControlsView::setConnectionBadge(QWidget* badge)
{
    // Deletion is deferred to the event loop, so a badge that is still handling an event is not
    // destroyed under it.
    if (badge_) badge_->deleteLater();
    badge_ = badge;
    if (badge_) connectionRow_->addWidget(badge_, 0, Qt::AlignVCenter);
}

// Commits on the way out of the field, then passes the event on, so the line edit still does its
// own focus handling.
bool OperatorControlsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fovField_ && event->type() == QEvent::FocusOut) commitFieldOfView();
    return QWidget::eventFilter(watched, event);
}

// Reached both from Return and from loss of focus. Return commits and then clears the focus, which
// calls this a second time; by then the modified flag is down, so the second call ends at once and
// leaves the note from the first one standing.
void OperatorControlsView::commitFieldOfView()
{
    // Only what the operator typed is written: the shown text is a rounding of the stored value.
    if (!fovField_->isModified()) return;
    // Text that is not a number is dropped; the store clamps what is. Either way the note says
    // so when the stored value is not the one typed.
    NumberEntry entry{fovField_->text(), texts::parseFieldOfView(fovField_->text())};
    // Without a parsed number nothing is written, and the stored value read below is simply the
    // one from before.
    if (entry.parsed) {
        entry.written = roundHalfAway(*entry.parsed, 1);
        model_.setFieldOfView(entry.written);
    }
    // Read back after the write, because the store may have clamped the number; the note compares
    // what was typed with what was really kept.
    entry.stored = model_.calibrationStore().calibration().hfovDegrees;
    // The flag must be cleared before the refresh. On Return the field still has the focus, and
    // refreshFieldOfView would otherwise take the text for unfinished typing and leave it as it
    // is.
    fovField_->setModified(false);
    refreshFieldOfView();
    // The note is set after the refresh, since the refresh hides a note that belongs to an earlier
    // stored value. With no note to give, the label is emptied and hidden.
    const auto note = entryNote(entry, {Calibration::Ranges::hfovDegrees.lower, Calibration::Ranges::hfovDegrees.upper,
                                        false, [](double degrees) { return texts::fieldOfView(degrees); }});
    fovNote_->setText(note.value_or(QString()));
    fovNote_->setVisible(note.has_value());
    // Remembering the value lets refreshFieldOfView tell a repeated notification from a real
    // change.
    fovNoteValue_ = note ? std::optional(entry.stored) : std::nullopt;
}

// Rebuilds the picker from the device list and switches between the picker and the no-camera row.
// A missing camera source is handled like an empty list.
void OperatorControlsView::refreshCameras()
{
    const CameraVideoSource* camera = model_.camera();
    // A named local, because the reference below may be bound to it for the rest of the method.
    const std::vector<CameraDeviceInfo> none;
    const auto& devices = camera ? camera->availableDevices() : none;
    cameraArea_->setVisible(!devices.empty());
    noCameraRow_->setVisible(devices.empty());
    {
        // Clearing and filling move the current index several times; the blocker keeps those steps
        // from going out as signals.
        const QSignalBlocker block(cameraPicker_);
        cameraPicker_->clear();
        for (const CameraDeviceInfo& device : devices)
            cameraPicker_->addItem(QString::fromStdString(device.localizedName), QString::fromStdString(device.uniqueID));
    }
    // The first item added to an empty combo box becomes current by itself, so the true selection
    // has to be set after filling.
    refreshCameraSelection();
}

// Points the picker at the active camera and shows the caption if that camera is not built in.
// Without a camera source it changes nothing; refreshCameras has already hidden the whole area
// then.
void OperatorControlsView::refreshCameraSelection()
{
    const CameraVideoSource* camera = model_.camera();
    if (!camera) return;
    const auto& devices = camera->availableDevices();
    const auto& active = camera->activeDeviceID();
    // With devices A and B and B active, findData gives 1. An active id that is not in the list
    // gives -1, which leaves the picker blank. With no active id the first device is shown.
    int index = -1;
    if (active) index = cameraPicker_->findData(QString::fromStdString(*active));
    else if (!devices.empty()) index = 0;
    {
        const QSignalBlocker block(cameraPicker_);
        cameraPicker_->setCurrentIndex(index);
    }
    // Stays false without an active device or when its id is not listed, so the caption appears
    // only for a listed camera known to be external.
    bool external = false;
    for (const CameraDeviceInfo& device : devices) {
        if (active && device.uniqueID == *active) {
            external = !device.isBuiltIn;
            break;
        }
    }
    externalCaption_->setVisible(external);
}

// Shows the stored angle and retires an outdated note. The note is checked first, so it goes away
// even while the operator is typing and the text itself is left alone.
void OperatorControlsView::refreshFieldOfView()
{
    const double stored = model_.calibrationStore().calibration().hfovDegrees;
    // If the note was given for a stored 90 and the store now holds 72, the note no longer applies
    // and is hidden. A notification that leaves 90 in place keeps it. Exact comparison works
    // because both numbers come from the same stored field.
    if (fovNoteValue_ && *fovNoteValue_ != stored) {
        fovNoteValue_.reset();
        fovNote_->hide();
    }
    // Never overwrite what the operator is typing.
    if (fovField_->hasFocus() && fovField_->isModified()) return;
    fovField_->setText(texts::fieldOfView(stored));
}

// One optional drives both the button's stale mark and the warning label, so they appear and
// vanish together.
void OperatorControlsView::refreshStale()
{
    const auto& warning = model_.fovStaleWarning();
    calibrate_->setStale(warning.has_value());
    // Without a warning the old wording stays in the label, which is hidden on the next line.
    if (warning) lensWarning_->setText(texts::lensChangeWarning(*warning));
    lensWarning_->setVisible(warning.has_value());
}

// Rereads the whole rig state on each call, so it does not matter which property changed or in
// what order notifications arrive.
void OperatorControlsView::refreshRig()
{
    tiltTracking_->setChecked(model_.tiltTrackingEnabled());
    manualTiltNote_->setVisible(!model_.tiltTrackingEnabled());
    tiltMotor_->setChecked(model_.tiltMotorEnabled());
    panMotor_->setChecked(model_.panMotorEnabled());
    // Stays -1 if the stored minutes match none of the choices, and the picker is then blank
    // instead of showing a wrong time: 30 selects the second item, 45 selects nothing.
    int park = -1;
    for (int i = 0; i < autoPark_->count(); ++i)
        if (autoPark_->itemData(i).toDouble() == model_.idleParkMinutes()) park = i;
    {
        const QSignalBlocker block(autoPark_);
        autoPark_->setCurrentIndex(park);
    }
    parkedNote_->setVisible(model_.driversParked());
    // Re-zeroing is offered only while the physical rig is in use.
    rezeroDivider_->setVisible(model_.usingPhysicalRig());
    rezeroRow_->setVisible(model_.usingPhysicalRig());
}

}  // namespace varn::ui
