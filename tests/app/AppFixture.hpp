// The application shell over test services: the Qt main queue; the operator model's harness for
// settings in memory, a flight recorder in a temporary folder, a camera without devices and
// scripted perception (both on a manual queue the main thread pumps); the control engine on its
// own threads, as in the application; a fake MIDI service, a scripted updater, a crash-report
// service without an endpoint and a serial-port scan of an empty device tree. The shell is built
// with AppShell exactly as the application builds it, except that terminating is recorded
// instead of ending the event loop.
#pragma once

#include "Varn/app/AppShell.hpp"
#include "Varn/app/KelvoApp.hpp"
#include "Varn/app/MainWindow.hpp"
#include "Varn/app/QuitSequence.hpp"
#include "Varn/app/RootView.hpp"
#include "Varn/simulator/SimulatorSession.hpp"
#include "Varn/app/UpdaterController.hpp"
#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "tests/operator/ModelHarness.hpp"
#include "tests/serial/FakeDeviceTree.hpp"
#include "tests/support/QtWidgetsApp.hpp"
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varn::testing {

class ScriptedUpdater final : public UpdaterController {
public:
    explicit ScriptedUpdater(std::vector<std::string>* trace) : trace_(trace) {}
    void startUpdater() override { trace_->push_back("updater started"); }
    void setCanCheckHandler(std::function<void(bool)> handler) override
    {
        handler_ = std::move(handler);
        if (handler_) handler_(canCheck);
    }
    void checkForUpdates() override { ++checks; }
    void report(bool value)
    {
        canCheck = value;
        if (handler_) handler_(value);
    }
    bool canCheck = false;
    int checks = 0;

private:
    std::vector<std::string>* trace_;
    std::function<void(bool)> handler_;
};

class SilentCrashClient final : public CrashReportClient {
public:
    void start(const std::function<void(CrashReportClientOptions&)>&) override {}
    void close() override {}
};

class AppFixture : public ::testing::Test {
protected:
    AppFixture()
    {
        test::widgetsApp();
        // The engine runs on its own queues and clock, as in the application.
        h.parts.engineOptions.loopQueue = nullptr;
        h.parts.engineOptions.portQueue = nullptr;
        h.parts.engineOptions.clock = nullptr;
        h.parts.engineOptions.telemetryRecorder = nullptr;
        h.parts.engineOptions.fileQueue = nullptr;
    }

    ~AppFixture() override
    {
        shell.reset();
        app.reset();
        h.queue->runUntilIdle();
    }

    // The services in their production order, each recorded as it is built.
    KelvoApp::Parts appParts()
    {
        KelvoApp::Parts parts;
        parts.makeMidi = [this](TaskQueue& main, UserDefaults& d) {
            built.push_back("midi");
            return MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(h.midiService), main, d, h.clock);
        };
        parts.makeCalibration = [this](UserDefaults& d) {
            built.push_back("calibration");
            return std::make_unique<CalibrationStore>(d);
        };
        parts.makeConnection = [this](UserDefaults& d) {
            built.push_back("connection");
            return std::make_unique<RigConnectionService>(d, devices.dirs());
        };
        parts.makeUpdaterController = [this]() -> std::unique_ptr<UpdaterController> {
            built.push_back("updater");
            if (!withUpdater) return nullptr;
            auto controller = std::make_unique<ScriptedUpdater>(&built);
            updater = controller.get();
            return controller;
        };
        parts.makeFlight = [this] {
            built.push_back("flight");
            return flight ? flight : h.flight;
        };
        parts.makeCrashReporting = [this](UserDefaults& d) {
            built.push_back("crash reporting");
            return std::make_unique<CrashReportingService>(d, std::nullopt, std::make_shared<SilentCrashClient>());
        };
        return parts;
    }

    // The models come from the harness; each one built is counted and checked by `onBuild`.
    RootView::Parts rootParts()
    {
        RootView::Parts parts;
        parts.makeOperatorModel = [this](const RootServices& s) {
            if (onBuild) onBuild("operator");
            ++operatorModelsBuilt;
            auto model = OperatorModel::create(
                OperatorModel::Services{s.midi, s.calibration, s.connection, *s.flight, s.defaults, s.mainQueue,
                                        h.clock, s.emergencyStop, &h.writeFailures, s.rigClaim},
                h.parts);
            lastOperatorModel = model;
            return model;
        };
        parts.makeSimulator = [this](const RootServices& s) {
            if (onBuild) onBuild("simulator");
            ++simulatorsBuilt;
            SimulatorRigLink::Shared shared;
            shared.emergencyStop = s.emergencyStop;
            shared.rigClaim = s.rigClaim;
            return std::make_unique<SimulatorSession>(s.calibration, s.connection, s.mainQueue,
                                                      std::make_shared<test::MemoryProfileStore>(), nullptr,
                                                      std::move(shared));
        };
        return parts;
    }

    void buildApp() { app = std::make_unique<KelvoApp>(h.defaults, mainQueue, appParts()); }

    // The shell as the application builds it, shown and settled.
    void launch(bool watchQuitSignals = false)
    {
        if (!app) buildApp();
        AppShell::Options options;
        options.rootParts = rootParts();
        options.terminate = [this] {
            trace.push_back("terminate");
            ++terminations;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QDialog*>(w) && w->isVisible()) ++sheetsOpenAtTerminate;
        };
        options.watchQuitSignals = watchQuitSignals;
        shell = std::make_unique<AppShell>(*app, std::move(options));
        shell->quitSequence().addPrepareForQuitObserver([this] { trace.push_back("prepare for quit"); });
        shell->quitSequence().addWillTerminateObserver([this] { trace.push_back("will terminate"); });
        shell->show();
        settle();
    }

    // Runs what is ready on the main queue and the Qt event loop.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            h.queue->runUntilIdle();
        }
    }

    // Waits on a condition that a real thread makes true, keeping both loops running.
    template <class Condition>
    bool settleUntil(Condition done, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            settle();
            QTest::qWait(5);
        }
        return true;
    }

    MainWindow& window() { return shell->mainWindow(); }
    RootView& root() { return *shell->mainWindow().rootView(); }

    // The flight recorder's events of one category, oldest first.
    std::vector<std::string> flightEvents(const std::string& category) const
    {
        std::vector<std::string> out;
        for (const auto& e : (flight ? flight : h.flight)->snapshot("test").events)
            if (e.category == category) out.push_back(e.message);
        return out;
    }

    ModelHarness h;
    FakeDeviceTree devices;
    QObject mainContext;
    QtMainQueue mainQueue{&mainContext};
    std::shared_ptr<FlightRecorder> flight;  // none: the harness's recorder
    bool withUpdater = false;
    ScriptedUpdater* updater = nullptr;
    std::vector<std::string> built;
    std::vector<std::string> trace;
    int terminations = 0;
    int sheetsOpenAtTerminate = 0;
    int operatorModelsBuilt = 0;
    int simulatorsBuilt = 0;
    std::weak_ptr<OperatorModel> lastOperatorModel;
    std::function<void(const std::string& kind)> onBuild;
    std::unique_ptr<KelvoApp> app;
    std::unique_ptr<AppShell> shell;
};

}  // namespace varn::testing
