/*
 * Builds the inspector's cards and keeps their controls in step with the shared SimulatorModel. A
 * control writes to the model through its binding or a direct call; refresh goes the other way,
 * first running the readers that addSlider and addSwitch registered, then showModel, where a card
 * updates its pickers, labels and group visibility. A control made in any other way therefore has
 * to be handled in showModel. Combo boxes and switches listen to activated and clicked, which Qt
 * does not emit when code sets a value, so refreshing them does not write back.
 */
#include "Varn/ui/simulator/InspectorCards.hpp"

#include "Varn/ui/common/SegmentedControl.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/ScorecardView.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/ValueSlider.hpp"
#include "core/sim/Scenario.hpp"
#include "core/sim/TuningProfile.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace varn::ui {

using Field = SimulatorModel::Field;

// --- CardContent

CardContent::CardContent(SimulatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
}

// Each registered reader runs whatever `changed` holds; the set only reaches showModel. The
// constructors below do not call this, so picker selection and group visibility follow the model
// from the first refresh on.
void CardContent::refresh(const FieldSet& changed)
{
    for (const auto& refresh : refreshers_) refresh();
    showModel(changed);
}

// `lower` and `upper` are in the model's units, with `displayScale` passed alongside: the fraction
// sliders give 0 to 0.5 or 0 to 0.4 with a scale of 100 and a percent unit.
ValueSlider* CardContent::addSlider(QBoxLayout* layout, const QString& label, DoubleBinding value, double lower,
                                    double upper, const QString& unit, const char* spec, double displayScale)
{
    auto* slider = new ValueSlider(label, std::move(value), lower, upper, unit, spec, displayScale, this);
    layout->addWidget(slider);
    // The reader keeps a raw pointer. The slider stays inside the card's widget tree, even where
    // addWidget moves it under a group, so it must not be deleted separately while the card can
    // still be refreshed.
    refreshers_.push_back([slider] { slider->refresh(); });
    return slider;
}

SwitchToggle* CardContent::addSwitch(QBoxLayout* layout, const QString& text, const QString& symbol,
                                     const QColor& tint, BoolBinding value)
{
    auto* toggle = new SwitchToggle(text, symbol, tint, this);
    layout->addWidget(toggle);
    toggle->setChecked(value.get());
    connect(toggle, &QAbstractButton::clicked, this, [value](bool on) { value.set(on); });
    // setChecked emits toggled but not clicked, so showing the model's value here does not call
    // the setter above.
    refreshers_.push_back([toggle, get = value.get] {
        const bool on = get();
        if (toggle->isChecked() != on) toggle->setChecked(on);
    });
    return toggle;
}

// The box adds 2 pixels above and below the line: in a column with spacing 10 the neighbours end
// up 12 pixels away.
void CardContent::addDivider(QBoxLayout* layout)
{
    auto* box = new QWidget(this);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 2, 0, 2);
    inner->addWidget(new Divider(1.0, Qt::Horizontal, box));
    layout->addWidget(box);
}

// Wraps rows so that they can be hidden as one: a hidden group takes no space, and the layout
// drops its spacing too. `groupLayout` is written without a check and must not be null; the widget
// is returned for setVisible.
QWidget* CardContent::addGroup(QBoxLayout* layout, QVBoxLayout** groupLayout)
{
    auto* group = new QWidget(this);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    layout->addWidget(group);
    *groupLayout = inner;
    return group;
}

// --- ScoringCard

ScoringCard::ScoringCard(SimulatorModel& model, QWidget* parent)
    : CardContent(model, parent), scorecard_(new ScorecardView(model, this)), compare_(new ABCompareView(model, this))
{
    column()->addWidget(scorecard_);
    column()->addWidget(compare_);
}

void ScoringCard::showModel(const FieldSet& changed)
{
    scorecard_->refresh(changed);
    compare_->refresh(changed);
}

// --- SubjectScenarioCard

QString SubjectScenarioCard::centreLabel(SubjectMotion motion)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a newly added motion; the final return covers values outside the enum.
    switch (motion) {
    case SubjectMotion::manual: return QStringLiteral("Subject bearing");
    case SubjectMotion::walk: return QStringLiteral("Walk center");
    case SubjectMotion::staticHold:
    case SubjectMotion::autoSweep: return QStringLiteral("Sweep center");
    }
    return QStringLiteral("Sweep center");
}

SubjectScenarioCard::SubjectScenarioCard(SimulatorModel& model, QWidget* parent) : CardContent(model, parent)
{
    QVBoxLayout* col = column();
    const QColor text = palette().color(QPalette::WindowText);
    const QColor orange = colour(NamedColour::orange);

    scenario_ = makePicker(this);
    scenario_->setAccessibleName(QStringLiteral("Scenario"));
    // Carries no id, so its itemData is invalid and choosing it applies nothing. showModel relies
    // on it being item 0.
    scenario_->addItem(QStringLiteral("\u2014 custom \u2014"));
    for (const Scenario& row : Scenario::all())
        scenario_->addItem(symbolIcon(qtext(row.systemImage), text, 14), qtext(row.name), qtext(row.id));
    // activated also fires when the current entry is chosen again, so picking the same scenario
    // applies it afresh.
    connect(scenario_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = scenario_->itemData(index);
        if (id.isValid())
            if (const Scenario* row = Scenario::find(id.toString().toStdString())) model_.applyScenario(*row);
        // The picker shows the model's scenario, also after "— custom —" changed nothing.
        refresh(FieldSet::all());
    });
    col->addWidget(captioned(QStringLiteral("Scenario"), scenario_));
    blurb_ = makeLabel({}, TextStyle::caption2, QFont::Normal, secondaryColour());
    blurb_->setWordWrap(true);
    col->addWidget(blurb_);
    addDivider(col);

    QStringList motions;
    // The segments follow allSubjectMotions, which turns a clicked index back into a motion.
    // showModel uses the enum's number as the index, so array order and enum values have to agree.
    for (const SubjectMotion m : allSubjectMotions) motions << QString::fromUtf8(subjectMotionText(m));
    motion_ = new SegmentedControl(motions, this);
    motion_->setAccessibleName(QStringLiteral("Motion"));
    connect(motion_, &SegmentedControl::activated, this, [this](int index) {
        model_.setMotion(allSubjectMotions[std::size_t(index)]);
    });
    col->addWidget(captioned(QStringLiteral("Motion"), motion_));

    QVBoxLayout* sweep = nullptr;
    sweepGroup_ = addGroup(col, &sweep);
    // The two labels are written out by hand while the click handler indexes allSweepWaves, so
    // both must keep the same order.
    wave_ = new SegmentedControl({QString::fromUtf8(sweepWaveText(SweepWave::sine)),
                                  QString::fromUtf8(sweepWaveText(SweepWave::triangle))},
                                 this);
    wave_->setAccessibleName(QStringLiteral("Wave"));
    connect(wave_, &SegmentedControl::activated, this,
            [this](int index) { model_.setSweepWave(allSweepWaves[std::size_t(index)]); });
    sweep->addWidget(captioned(QStringLiteral("Wave"), wave_));
    addSlider(sweep, QStringLiteral("Sweep span"),
              propertyBinding(model_, &SimulatorModel::sweepAmplitudeDeg, &SimulatorModel::setSweepAmplitudeDeg), 2, 60,
              QStringLiteral("\u00b0"), "%.0f", 1);
    addSlider(sweep, QStringLiteral("Sweep speed"),
              propertyBinding(model_, &SimulatorModel::sweepSpeedDegPerSec, &SimulatorModel::setSweepSpeedDegPerSec), 1,
              40, QStringLiteral("\u00b0/s"), "%.0f", 1);

    QVBoxLayout* walk = nullptr;
    walkGroup_ = addGroup(col, &walk);
    addSlider(walk, QStringLiteral("Walk speed"),
              propertyBinding(model_, &SimulatorModel::walkSpeedDegPerSec, &SimulatorModel::setWalkSpeedDegPerSec), 2,
              40, QStringLiteral("\u00b0/s"), "%.0f", 1);
    addSlider(walk, QStringLiteral("Walk span"),
              propertyBinding(model_, &SimulatorModel::walkSpanDeg, &SimulatorModel::setWalkSpanDeg), 4, 60,
              QStringLiteral("\u00b0"), "%.0f", 1);

    // Kept as a member because showModel renames it to suit the current motion.
    centre_ = addSlider(col, centreLabel(model_.motion()),
                        propertyBinding(model_, &SimulatorModel::subjectCenterDeg, &SimulatorModel::setSubjectCenterDeg),
                        -60, 60, QStringLiteral("\u00b0"), "%.1f", 1);
    addSlider(col, QStringLiteral("Sway amplitude"),
              propertyBinding(model_, &SimulatorModel::swayAmplitudeDeg, &SimulatorModel::setSwayAmplitudeDeg), 0, 3,
              QStringLiteral("\u00b0"), "%.2f", 1);
    addDivider(col);

    addSwitch(col, QStringLiteral("Subject lost"), QStringLiteral("eye.slash"), orange,
              propertyBinding(model_, &SimulatorModel::manualLost, &SimulatorModel::setManualLost));
    occlusion_ = makeButton(QStringLiteral("Simulate occlusion (~1 s)"), QStringLiteral("cloud.fill"),
                            ButtonLook::bordered, true, orange, true);
    connect(occlusion_, &QPushButton::clicked, this, [this] { model_.simulateOcclusion(); });
    col->addWidget(occlusion_);
    addSwitch(col, QStringLiteral("Auto-occlusion zone"), QStringLiteral("rectangle.dashed"), orange,
              propertyBinding(model_, &SimulatorModel::occlusionZoneEnabled, &SimulatorModel::setOcclusionZoneEnabled));
    QVBoxLayout* zone = nullptr;
    zoneGroup_ = addGroup(col, &zone);
    addSlider(zone, QStringLiteral("Zone center"),
              propertyBinding(model_, &SimulatorModel::occlusionCenterDeg, &SimulatorModel::setOcclusionCenterDeg), -60,
              60, QStringLiteral("\u00b0"), "%.0f", 1);
    addSlider(zone, QStringLiteral("Zone half-width"),
              propertyBinding(model_, &SimulatorModel::occlusionHalfWidthDeg, &SimulatorModel::setOcclusionHalfWidthDeg),
              1, 30, QStringLiteral("\u00b0"), "%.0f", 1);
}

void SubjectScenarioCard::showModel(const FieldSet&)
{
    // No active scenario and an id that find does not know both end as a null row: entry 0 is
    // selected and the blurb is hidden, its old text left in place.
    const auto& active = model_.activeScenarioID();
    const Scenario* row = active ? Scenario::find(*active) : nullptr;
    const int index = row ? scenario_->findData(qtext(row->id)) : 0;
    // findData gives -1 for an id the picker does not list; max turns that into entry 0.
    if (scenario_->currentIndex() != std::max(0, index)) scenario_->setCurrentIndex(std::max(0, index));
    if (row && blurb_->text() != qtext(row->blurb)) blurb_->setText(qtext(row->blurb));
    blurb_->setVisible(row != nullptr);

    const SubjectMotion motion = model_.motion();
    motion_->setCurrentIndex(int(motion));
    wave_->setCurrentIndex(int(model_.sweepWave()));
    sweepGroup_->setVisible(motion == SubjectMotion::autoSweep);
    walkGroup_->setVisible(motion == SubjectMotion::walk);
    centre_->setLabel(centreLabel(motion));
    zoneGroup_->setVisible(model_.occlusionZoneEnabled());
}

// --- TrackingFeelCard

QString TrackingFeelCard::trimmedName(const QString& name)
{
    // Strips spaces and tabs only. A space, a tab, News and a space make 7 characters: begin stops
    // at 2, end at 6, and mid(2, 4) returns News. With blanks alone begin reaches end and the
    // result is empty.
    qsizetype begin = 0;
    qsizetype end = name.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(name[begin])) ++begin;
    while (end > begin && blank(name[end - 1])) --end;
    return name.mid(begin, end - begin);
}

TrackingFeelCard::TrackingFeelCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent)
    : CardContent(model, parent)
{
    QVBoxLayout* col = column();

    preset_ = makePicker(this);
    preset_->setAccessibleName(QStringLiteral("Profile"));
    // rebuildPresets casts the picker's model to this type without checking, so no other kind of
    // model may be set. The picker is its parent and deletes it.
    preset_->setModel(new QStandardItemModel(preset_));
    rebuildPresets();
    connect(preset_, &QComboBox::activated, this, &TrackingFeelCard::choosePreset);
    col->addWidget(captioned(QStringLiteral("Preset"), preset_));

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(8);
    saveName_ = new QLineEdit(this);
    saveName_->setPlaceholderText(QStringLiteral("New preset name"));
    saveName_->setFont(ui::font(TextStyle::subheadline));
    saveName_->setFixedHeight(22);
    save_ = makeButton(QStringLiteral("Save as\u2026"));
    // textChanged has not fired for the empty field yet, so the button is disabled here; later a
    // name of blanks alone keeps it so.
    save_->setEnabled(false);
    saveRow->addWidget(saveName_, 1);
    saveRow->addWidget(save_);
    col->addLayout(saveRow);
    connect(saveName_, &QLineEdit::textChanged, this,
            [this](const QString& text) { save_->setEnabled(!trimmedName(text).isEmpty()); });
    connect(save_, &QPushButton::clicked, this, [this] {
        // The file is written off the main thread; the name is cleared once it is saved,
        // unless the operator has typed something else meanwhile.
        const QString typed = saveName_->text();
        // The callback may run after the card is gone, so it captures a QPointer, which turns null
        // when the field is destroyed, and not `this`.
        model_.saveUserProfile(typed.toStdString(), [field = QPointer<QLineEdit>(saveName_), typed](bool saved) {
            if (saved && field && field->text() == typed) field->clear();
        });
    });

    reset_ = makeButton(QStringLiteral("Reset to defaults"), QStringLiteral("arrow.counterclockwise"),
                        ButtonLook::bordered, true, {}, true);
    connect(reset_, &QPushButton::clicked, this, [this] {
        model_.resetToDefaults();
        saveName_->clear();
    });
    col->addWidget(reset_);
    addDivider(col);

    addSlider(col, QStringLiteral("Deadband"), paramsBinding(model_, &ControlParams::deadbandEnter), 0, 0.2, {},
              "%.3f", 1);
    addSlider(col, QStringLiteral("Max speed (vMax)"), paramsBinding(model_, &ControlParams::vMax), 1,
              Calibration::defaults().panMaxSlewDegPerSec, QStringLiteral("\u00b0/s"), "%.1f", 1);
    addSwitch(col, QStringLiteral("Search nudge on lost"), QStringLiteral("magnifyingglass"),
              palette().color(QPalette::Highlight), paramsBinding(model_, &ControlParams::nudgeEnabled));

    advanced_ = new AdvancedDisclosure(QStringLiteral("trackingFeel"), defaults, this);
    col->addWidget(advanced_);
    // Sliders placed in here register with this card like the others, so they stay current while
    // the group is closed.
    QVBoxLayout* adv = advanced_->contentLayout();
    addSlider(adv, QStringLiteral("Deadband exit"), paramsBinding(model_, &ControlParams::deadbandExit), 0, 0.2, {},
              "%.3f", 1);
    addSlider(adv, QStringLiteral("Response exponent"), paramsBinding(model_, &ControlParams::responseExponent), 1,
              2.5, {}, "%.2f", 1);
    addSlider(adv, QStringLiteral("Min track speed"), paramsBinding(model_, &ControlParams::minTrackingFraction), 0,
              0.5, QStringLiteral("% of max"), "%.0f", 100);
    addSlider(adv, QStringLiteral("Kp gain"), paramsBinding(model_, &ControlParams::kP), 0, 3, {}, "%.2f", 1);
    addSlider(adv, QStringLiteral("Kd damping"), paramsBinding(model_, &ControlParams::kD), 0, 2, {}, "%.2f", 1);
    addSlider(adv, QStringLiteral("Filter \u03c4"), paramsBinding(model_, &ControlParams::filterTau), 0, 0.5,
              QStringLiteral("s"), "%.3f", 1);
    addSlider(adv, QStringLiteral("Acceleration (aMax)"), paramsBinding(model_, &ControlParams::aMax), 2, 120,
              QStringLiteral("\u00b0/s\u00b2"), "%.0f", 1);
    addSlider(adv, QStringLiteral("Field of view"), kinematicsBinding(model_, &Kinematics::hfovDegrees), 20, 90,
              QStringLiteral("\u00b0"), "%.0f", 1);
    QVBoxLayout* nudge = nullptr;
    // Nested in the advanced group; showModel shows it only while the search nudge is on.
    nudgeGroup_ = addGroup(adv, &nudge);
    addSlider(nudge, QStringLiteral("Nudge duration"), paramsBinding(model_, &ControlParams::nudgeDurationSec), 0, 3,
              QStringLiteral("s"), "%.2f", 1);
    addSlider(nudge, QStringLiteral("Nudge speed"), paramsBinding(model_, &ControlParams::nudgeFraction), 0, 0.4,
              QStringLiteral("% of max"), "%.0f", 100);
}

void TrackingFeelCard::rebuildPresets()
{
    // Clearing and refilling moves the current index, and the blocker keeps that from being
    // reported. It silences the picker but not its item model, so the list still follows the new
    // rows. The selection is lost here; showModel restores it after calling this.
    const QSignalBlocker block(preset_);
    auto* items = static_cast<QStandardItemModel*>(preset_->model());
    items->clear();
    auto addHeader = [&](const QString& title) {
        auto* item = new QStandardItem(title);
        item->setFlags(Qt::NoItemFlags);
        QFont f = preset_->font();
        f.setBold(true);
        item->setFont(f);
        items->appendRow(item);
    };
    auto addProfile = [&](const TuningProfile& profile) {
        auto* item = new QStandardItem(qtext(profile.name));
        // The name under UserRole is what choosePreset and showModel search by, and what tells a
        // profile from a header.
        item->setData(qtext(profile.name), Qt::UserRole);
        items->appendRow(item);
    };
    items->appendRow(new QStandardItem(QStringLiteral("\u2014 select \u2014")));
    addHeader(QStringLiteral("Built-in"));
    for (const TuningProfile& profile : TuningProfile::builtIns()) addProfile(profile);
    if (!model_.userProfiles().empty()) {
        addHeader(QStringLiteral("Saved"));
        for (const TuningProfile& profile : model_.userProfiles()) addProfile(profile);
    }
}

void TrackingFeelCard::choosePreset(int index)
{
    const QVariant data = preset_->itemData(index, Qt::UserRole);
    if (data.isValid()) {
        const std::string name = data.toString().toStdString();
        // A built-in wins over a saved profile of the same name.
        const TuningProfile* chosen = nullptr;
        for (const TuningProfile& p : TuningProfile::builtIns())
            if (!chosen && p.name == name) chosen = &p;
        for (const TuningProfile& p : model_.userProfiles())
            if (!chosen && p.name == name) chosen = &p;
        if (chosen) {
            // A copy, because `chosen` may point into the model's own list while applyProfile
            // changes the model.
            const TuningProfile profile = *chosen;
            model_.applyProfile(profile);
        }
    }
    // Runs even when nothing was applied, so after the select entry the picker returns to the
    // active profile. all() includes the user profiles, which makes showModel rebuild the list as
    // well.
    refresh(FieldSet::all());
}

void TrackingFeelCard::showModel(const FieldSet& changed)
{
    // Comes first, because the lookup below needs the rows that will stay.
    if (changed.has(Field::userProfiles)) rebuildPresets();
    const auto& active = model_.activeProfileName();
    int index = 0;
    if (active) {
        // findData returns the first match. Built-ins are listed before saved profiles, so a
        // shared name selects the built-in row, just as choosePreset applies it. An unknown name
        // leaves entry 0.
        const int found = preset_->findData(qtext(*active), Qt::UserRole);
        if (found >= 0) index = found;
    }
    if (preset_->currentIndex() != index) {
        const QSignalBlocker block(preset_);
        preset_->setCurrentIndex(index);
    }
    nudgeGroup_->setVisible(model_.params().nudgeEnabled);
}

}  // namespace varn::ui
