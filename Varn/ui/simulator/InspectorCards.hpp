// The bodies of the seven inspector cards: scoring (scorecard and A/B compare), subject &
// scenario, tracking feel, lead room, operator framing (trim and framing memory), realism
// and the rig connection. Every control is bound two-way to a model property and every
// button calls one model operation; a body refreshes its controls from the model when the
// inspector hands it the fields that changed. Main thread only.
#pragma once

#include "Varn/ui/simulator/Bindings.hpp"
#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace varn {
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class ABCompareView;
class AdvancedDisclosure;
class LiveText;
class ScorecardView;
class SegmentedControl;
class StatusDot;
class SwitchToggle;
class ValueSlider;

// A card body: a column of controls, each bound control refreshed from the model.
class CardContent : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit CardContent(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) final;

protected:
    // What the body shows beyond its bound controls.
    virtual void showModel(const FieldSet& changed) = 0;

    QVBoxLayout* column() const { return column_; }
    ValueSlider* addSlider(QBoxLayout* layout, const QString& label, DoubleBinding value, double lower, double upper,
                           const QString& unit, const char* spec, double displayScale);
    SwitchToggle* addSwitch(QBoxLayout* layout, const QString& text, const QString& symbol, const QColor& tint,
                            BoolBinding value);
    // A divider with 2 points above and below.
    void addDivider(QBoxLayout* layout);
    // A group of controls shown or hidden together.
    QWidget* addGroup(QBoxLayout* layout, QVBoxLayout** groupLayout);

    SimulatorModel& model_;

private:
    QVBoxLayout* column_;
    std::vector<std::function<void()>> refreshers_;
};

class ScoringCard final : public CardContent {
    Q_OBJECT

public:
    explicit ScoringCard(SimulatorModel& model, QWidget* parent = nullptr);
    ScorecardView* scorecard() const { return scorecard_; }
    ABCompareView* compare() const { return compare_; }

protected:
    void showModel(const FieldSet& changed) override;

private:
    ScorecardView* scorecard_;
    ABCompareView* compare_;
};

class SubjectScenarioCard final : public CardContent {
    Q_OBJECT

public:
    SubjectScenarioCard(SimulatorModel& model, QWidget* parent = nullptr);

    QComboBox* scenarioPicker() const { return scenario_; }
    QLabel* blurb() const { return blurb_; }
    SegmentedControl* motionPicker() const { return motion_; }
    SegmentedControl* wavePicker() const { return wave_; }
    QWidget* sweepGroup() const { return sweepGroup_; }
    QWidget* walkGroup() const { return walkGroup_; }
    QWidget* zoneGroup() const { return zoneGroup_; }
    ValueSlider* centreSlider() const { return centre_; }
    QPushButton* occlusionButton() const { return occlusion_; }

    // The centre slider's label for a motion.
    static QString centreLabel(SubjectMotion motion);

protected:
    void showModel(const FieldSet& changed) override;

private:
    QComboBox* scenario_;
    QLabel* blurb_;
    SegmentedControl* motion_;
    SegmentedControl* wave_;
    QWidget* sweepGroup_;
    QWidget* walkGroup_;
    QWidget* zoneGroup_;
    ValueSlider* centre_;
    QPushButton* occlusion_;
};

class TrackingFeelCard final : public CardContent {
    Q_OBJECT

public:
    TrackingFeelCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent = nullptr);

    QComboBox* presetPicker() const { return preset_; }
    // The name typed for a new preset.
    QLineEdit* saveName() const { return saveName_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* resetButton() const { return reset_; }
    AdvancedDisclosure* advanced() const { return advanced_; }
    QWidget* nudgeGroup() const { return nudgeGroup_; }

    // The name with spaces and tabs removed at both ends (line breaks kept).
    static QString trimmedName(const QString& name);

protected:
    void showModel(const FieldSet& changed) override;

private:
    void rebuildPresets();
    void choosePreset(int index);

    QComboBox* preset_;
    QLineEdit* saveName_;
    QPushButton* save_;
    QPushButton* reset_;
    AdvancedDisclosure* advanced_;
    QWidget* nudgeGroup_;
};

// The lead readout: " 0.00 · centered" within ±0.001, else the offset with the side the
// subject is on.
QString currentLeadText(double leadOffset);
// "LOW HEADROOM · 22°/s vs vMax 24" (the speed without its sign).
QString lowHeadroomText(double subjectSpeedDegPerSec, double vMax);

class LeadRoomCard final : public CardContent {
    Q_OBJECT

public:
    LeadRoomCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent = nullptr);

    LiveText* currentLead() const { return lead_; }
    QWidget* lowHeadroomRow() const { return lowHeadroom_; }
    LiveText* lowHeadroomText() const { return lowHeadroomText_; }
    QWidget* leadGroup() const { return leadGroup_; }
    AdvancedDisclosure* advanced() const { return advanced_; }

protected:
    void showModel(const FieldSet& changed) override;

private:
    LiveText* lead_;
    QWidget* lowHeadroom_;
    LiveText* lowHeadroomText_;
    QWidget* leadGroup_;
    AdvancedDisclosure* advanced_;
};

class FramingTrimCard final : public CardContent {
    Q_OBJECT

public:
    static constexpr double nudgeStep = 0.02;

    FramingTrimCard(SimulatorModel& model, QWidget* parent = nullptr);

    LiveText* bias() const { return bias_; }
    QPushButton* minusButton() const { return minus_; }
    QPushButton* plusButton() const { return plus_; }
    QSlider* trimSlider() const { return trim_; }
    QPushButton* recentreTrimButton() const { return recentreTrim_; }
    QPushButton* recentreRigButton() const { return recentreRig_; }
    int slotRows() const { return int(slots_.size()); }
    StatusDot* slotDot(int index) const { return slots_[std::size_t(index)].dot; }
    QPushButton* storeButton(int index) const { return slots_[std::size_t(index)].store; }
    QPushButton* recallButton(int index) const { return slots_[std::size_t(index)].recall; }

    // The trim slider's integer positions across -0.4 ... 0.4.
    static constexpr int trimPositions = 800;

protected:
    void showModel(const FieldSet& changed) override;

private:
    struct SlotRow {
        StatusDot* dot = nullptr;
        QPushButton* store = nullptr;
        QPushButton* recall = nullptr;
    };
    void nudge(double delta);
    void buildSlots();

    LiveText* bias_;
    QPushButton* minus_;
    QPushButton* plus_;
    QSlider* trim_;
    QPushButton* recentreTrim_;
    QPushButton* recentreRig_;
    QVBoxLayout* slotLayout_;
    std::vector<SlotRow> slots_;
    DoubleBinding trimBinding_;
};

class RealismCard final : public CardContent {
    Q_OBJECT

public:
    RealismCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent = nullptr);

protected:
    void showModel(const FieldSet&) override {}
};

class ConnectionCard final : public CardContent {
    Q_OBJECT

public:
    ConnectionCard(SimulatorModel& model, RigConnectionService& connection, QWidget* parent = nullptr);

    // The header's symbol name and text.
    const QString& headerSymbol() const { return headerSymbol_; }
    LiveText* headerText() const { return headerText_; }
    // Status rows in order: State, Status seq, Watchdog, Drivers, E-STOP.
    LiveText* statusValue(int row) const { return values_[std::size_t(row)]; }
    LiveText* lastEvent() const { return lastEvent_; }
    QPushButton* eStopButton() const { return eStop_; }
    QPushButton* clearEStopButton() const { return clearEStop_; }

protected:
    void showModel(const FieldSet& changed) override;

private:
    RigConnectionService& connection_;
    QLabel* headerIcon_;
    QString headerSymbol_;
    LiveText* headerText_;
    std::vector<LiveText*> values_;
    LiveText* lastEvent_;
    QPushButton* eStop_;
    QPushButton* clearEStop_;
};

}  // namespace varn::ui
