// The "MIDI Controller" tab of the settings window: picks the MIDI controller, binds controls
// to operator actions by MIDI-learn, tunes the rig-jog sensitivity per bound control and
// shows the incoming MIDI. Holds no state of its own: it reads and changes the MIDI input
// manager and redraws on every change the manager publishes. Opens no MIDI itself.
// Main thread only.
#pragma once

#include "Varn/midi/MidiInputManager.hpp"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace varn::ui {

class MidiLearnRow;
class RigJogSensitivityRow;
class StatusDot;

class MidiSettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMonitorHeight = 120;
    static constexpr size_t kMonitorLines = 30;

    explicit MidiSettingsView(MidiInputManager& midi, QWidget* parent = nullptr);
    ~MidiSettingsView() override;

    // "0 inputs", "1 input", "3 inputs".
    static QString inputCountText(size_t count);
    // A device as the picker lists it: its name, then " — " and the manufacturer when known.
    static QString deviceTitle(const MidiDeviceInfo& device);

    QScrollArea* scrollArea() const { return scroll_; }
    QComboBox* devicePicker() const { return picker_; }
    QWidget* deviceRow() const { return deviceRow_; }
    StatusDot* statusDot() const { return dot_; }
    QLabel* statusLabel() const { return status_; }
    QWidget* noDevicesNotice() const { return notice_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QPushButton* rescanButton() const { return rescan_; }
    QLabel* countLabel() const { return count_; }
    const std::vector<MidiLearnRow*>& learnRows() const { return learnRows_; }
    // The sensitivity rows of the pan and tilt rig jogs, in that order.
    const std::vector<RigJogSensitivityRow*>& sensitivityRows() const { return sensitivityRows_; }
    QWidget* learnBanner() const { return banner_; }
    QLabel* learnBannerText() const { return bannerText_; }
    QPushButton* learnCancelButton() const { return cancel_; }
    QLabel* noMessagesLabel() const { return noMessages_; }
    QScrollArea* monitor() const { return monitor_; }
    // The monitor's lines in order, oldest first.
    QStringList monitorLines() const;

private:
    void updateDevices();
    void updateControls();
    void updateMonitor();
    void scrollMonitorToEnd();

    MidiInputManager& midi_;
    MidiInputManager::ObserverId observer_ = 0;

    QScrollArea* scroll_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* deviceRow_ = nullptr;
    StatusDot* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QLabel* count_ = nullptr;
    std::vector<MidiLearnRow*> learnRows_;
    std::vector<RigJogSensitivityRow*> sensitivityRows_;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* noMessages_ = nullptr;
    QScrollArea* monitor_ = nullptr;
    QWidget* monitorBox_ = nullptr;
    std::vector<QLabel*> monitorLabels_;
    size_t monitorCount_ = 0;
    bool stickToEnd_ = false;
};

}  // namespace varn::ui
