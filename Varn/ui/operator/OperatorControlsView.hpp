// The operator window's settings column on the left, 320 wide and scrolling: the "Source"
// card (camera picker, typed and auto-calibrated field of view, the lens-change warning), the
// "Framing feel" card and the "Rig" card (link badge, tilt tracking, the two motor switches,
// auto-park, the parked note and, on the physical rig, re-zero). Every control writes the
// operator model directly and follows it; saving, forwarding and logging are the model's
// work. No control is ever disabled. Main thread only; the model must outlive the view.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include <QWidget>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace varn::ui {

class AutoCalibrateFovButton;
class FramingFeelSection;
class PanelCard;
class SwitchToggle;
class SymbolLabel;

class OperatorControlsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 320;

    // The auto-park choices and the minutes each writes.
    struct ParkChoice {
        const char* label;
        double minutes;
    };
    static constexpr ParkChoice parkChoices[] = {{"15 min", 15}, {"30 min", 30}, {"1 hour", 60}, {"Never", 0}};

    explicit OperatorControlsView(OperatorModel& model, QWidget* parent = nullptr);

    // Puts the link badge at the end of the rig card's "Connection" row (the view takes it).
    void setConnectionBadge(QWidget* badge);

    QScrollArea* scrollArea() const { return scroll_; }
    PanelCard* sourceCard() const { return sourceCard_; }
    PanelCard* feelCard() const { return feelCard_; }
    PanelCard* rigCard() const { return rigCard_; }
    FramingFeelSection* feel() const { return feel_; }

    QWidget* cameraArea() const { return cameraArea_; }
    QComboBox* cameraPicker() const { return cameraPicker_; }
    QLabel* externalSourceCaption() const { return externalCaption_; }
    QWidget* noCameraRow() const { return noCameraRow_; }
    QLineEdit* fovField() const { return fovField_; }
    AutoCalibrateFovButton* calibrateButton() const { return calibrate_; }
    SymbolLabel* lensChangeWarning() const { return lensWarning_; }
    // What became of the last typed field of view when it was not stored as typed.
    QLabel* fovEntryNote() const { return fovNote_; }

    QWidget* connectionBadge() const { return badge_; }
    SwitchToggle* tiltTrackingSwitch() const { return tiltTracking_; }
    SymbolLabel* manualTiltNote() const { return manualTiltNote_; }
    SwitchToggle* tiltMotorSwitch() const { return tiltMotor_; }
    SwitchToggle* panMotorSwitch() const { return panMotor_; }
    QComboBox* autoParkPicker() const { return autoPark_; }
    SymbolLabel* parkedNote() const { return parkedNote_; }
    QWidget* rezeroRow() const { return rezeroRow_; }
    QPushButton* rezeroButton() const { return rezeroButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSource(PanelCard* card);
    void buildRig(PanelCard* card);
    void refreshCameras();
    void refreshCameraSelection();
    void refreshFieldOfView();
    void refreshStale();
    void refreshRig();
    void commitFieldOfView();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;

    QScrollArea* scroll_ = nullptr;
    PanelCard* sourceCard_ = nullptr;
    PanelCard* feelCard_ = nullptr;
    PanelCard* rigCard_ = nullptr;
    FramingFeelSection* feel_ = nullptr;

    QWidget* cameraArea_ = nullptr;
    QComboBox* cameraPicker_ = nullptr;
    QLabel* externalCaption_ = nullptr;
    QWidget* noCameraRow_ = nullptr;
    QLineEdit* fovField_ = nullptr;
    AutoCalibrateFovButton* calibrate_ = nullptr;
    SymbolLabel* lensWarning_ = nullptr;
    QLabel* fovNote_ = nullptr;
    // The stored field of view the note speaks of; another value ends the note.
    std::optional<double> fovNoteValue_;

    QHBoxLayout* connectionRow_ = nullptr;
    QWidget* badge_ = nullptr;
    SwitchToggle* tiltTracking_ = nullptr;
    SymbolLabel* manualTiltNote_ = nullptr;
    SwitchToggle* tiltMotor_ = nullptr;
    SwitchToggle* panMotor_ = nullptr;
    QComboBox* autoPark_ = nullptr;
    SymbolLabel* parkedNote_ = nullptr;
    QWidget* rezeroDivider_ = nullptr;
    QWidget* rezeroRow_ = nullptr;
    QPushButton* rezeroButton_ = nullptr;
};

}  // namespace varn::ui
