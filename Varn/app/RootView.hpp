// The main window's content: the operator window, or in developer mode the tuning simulator
// under a developer header. The persisted flag "app.showSimulator" chooses the mode. The root
// view owns at most one operator model and at most one simulator session; a change of mode
// releases the old mode's content and model before it builds the new ones, and records
// "Mode switch → …" in the flight recorder's "mode" category. Each time the view comes on
// screen it opens MIDI input (client and port the first time only, then a rescan that connects
// the preferred source).
//
// Main thread only. Mode changes are handled on a later turn of the main queue, so the content
// is never replaced while one of its own events is being delivered.
#pragma once

#include "core/base/TaskQueue.hpp"
#include "core/base/UserDefaults.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace varn {

class CalibrationStore;
class EmergencyStopLatch;
class FlightRecorder;
class RigClaim;
class MidiInputManager;
class OperatorModel;
class RigConnectionService;
class SimulatorSession;

namespace ui {
class HelpView;
class ScreenPresence;
}  // namespace ui

// The shared services the root view hands to its models and content; all outlive it.
struct RootServices {
    MidiInputManager& midi;
    CalibrationStore& calibration;
    RigConnectionService& connection;
    std::shared_ptr<FlightRecorder> flight;
    UserDefaults& defaults;
    TaskQueue& mainQueue;
    // The operator's emergency stop, kept across the modes and their models.
    std::shared_ptr<EmergencyStopLatch> emergencyStop = nullptr;
    // Every operator session of this run starts on the virtual rig (a launch choice, not saved).
    bool virtualRig = false;
    // The claim on the real rig, handed from mode to mode.
    std::shared_ptr<RigClaim> rigClaim = nullptr;
};

class RootView final : public QWidget {
    Q_OBJECT

public:
    enum class AppMode { operatorMode, developer };

    static constexpr const char* toDeveloperMessage = "Mode switch → Developer (tuning simulator)";
    static constexpr const char* toOperatorMessage = "Mode switch → Operator";

    // How the models and the operator content are made; an empty field makes the production one.
    struct Parts {
        std::function<std::shared_ptr<OperatorModel>(const RootServices&)> makeOperatorModel;
        std::function<std::unique_ptr<SimulatorSession>(const RootServices&)> makeSimulator;
        std::function<QWidget*(const std::shared_ptr<OperatorModel>&, const RootServices&, QWidget* parent)>
            makeOperatorContent;
    };

    explicit RootView(RootServices services, Parts parts = {}, QWidget* parent = nullptr);
    ~RootView() override;

    // The mode the flag asks for, and the mode the content shows (none before the first
    // appearance and after willTerminate).
    AppMode requestedMode() const;
    std::optional<AppMode> shownMode() const { return shownMode_; }

    OperatorModel* operatorModel() const { return operatorModel_.get(); }
    SimulatorSession* simulator() const { return simulator_.get(); }
    QWidget* content() const { return content_; }
    QWidget* developerHeader() const { return header_; }
    QAbstractButton* helpButton() const { return helpButton_; }
    QAbstractButton* exitButton() const { return exitButton_; }
    // The help sheet while it is open.
    ui::HelpView* helpSheet() const;
    bool showHelp() const { return helpSheet() != nullptr; }
    void setShowHelp(bool show);

    // The quit sequence's hooks: the operator session hears of the quit first; at termination
    // the session turns the drivers off and ends its threads, and both modes' content and
    // models are released.
    void prepareForQuit();
    void willTerminate();

private:
    QWidget* buildHeader();
    void scheduleModeChange();
    void handleModeChange();
    void releaseContent();
    void releaseOperator();
    void releaseSimulator();
    void showContent(QWidget* content);

    RootServices services_;
    Parts parts_;
    UserDefaults::ObserverId flagObserver_ = 0;
    ui::ScreenPresence* presence_ = nullptr;
    std::shared_ptr<RootView*> self_;
    bool terminated_ = false;
    std::optional<AppMode> shownMode_;

    std::shared_ptr<OperatorModel> operatorModel_;
    std::unique_ptr<SimulatorSession> simulator_;

    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* headerDivider_ = nullptr;
    QAbstractButton* helpButton_ = nullptr;
    QAbstractButton* exitButton_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<ui::HelpView> helpSheet_;
};

}  // namespace varn
