// The settings window: a fixed-size tab view of the rig connection and calibration pane, the
// MIDI controller pane and the diagnostics pane, opening on "Rig & Calibration". The
// application shell builds one for the life of the process, handing it the shared services
// by reference, and shows it from its menu; closing the window only hides it. Every pane
// applies its edits at once through the owning service; there is no apply or cancel step.
// Main thread only.
#pragma once

#include "core/base/Clock.hpp"

#include <QWidget>

#include <memory>

class QTabWidget;

namespace varn {
class CalibrationStore;
class CrashReportingService;
class FlightRecorder;
class MidiInputManager;
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class DiagnosticsSettingsView;
class InitialFocusDefuser;
class MidiSettingsView;
class RigCalibrationSettingsView;

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    // Identifies the selected tab only; the tabs are shown as rig, MIDI, diagnostics.
    enum class Tab { midi, rig, diagnostics };

    static constexpr int kWidth = 480;
    static constexpr int kHeight = 660;

    // The services must outlive the window; `defaults` is what the diagnostics export reads
    // for its settings manifest; `clock` times the initial focus guard.
    SettingsWindow(MidiInputManager& midi, CalibrationStore& calibration, RigConnectionService& connection,
                   std::shared_ptr<FlightRecorder> flight, CrashReportingService& crashReporting,
                   UserDefaults& defaults, const Clock& clock = SystemClock::shared(), QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Shows the window (centred on its screen the first time), raises and activates it.
    void present();

    Tab tab() const;
    void setTab(Tab tab);

    QTabWidget* tabView() const { return tabs_; }
    RigCalibrationSettingsView* rigPane() const { return rig_; }
    MidiSettingsView* midiPane() const { return midi_; }
    DiagnosticsSettingsView* diagnosticsPane() const { return diagnostics_; }
    InitialFocusDefuser* focusGuard() const { return focusGuard_; }

private:
    QTabWidget* tabs_;
    RigCalibrationSettingsView* rig_;
    MidiSettingsView* midi_;
    DiagnosticsSettingsView* diagnostics_;
    InitialFocusDefuser* focusGuard_;
    bool placed_ = false;
};

}  // namespace varn::ui
