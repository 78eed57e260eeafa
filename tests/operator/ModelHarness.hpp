// An operator model with every collaborator on one manual queue and one manual clock, so that
// the main thread, the engine's loop, perception, the camera session and the writers all run
// in virtual time order when the test advances the queue: a fake camera backend, perception
// with scripted parts, a fake MIDI service, a flight recorder, a clip recorder and a loop-trace
// recorder writing into a temporary folder, and in-memory settings.
#pragma once

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/FakeCameraBackend.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/OperatorModel.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "tests/diagnostics/TempFolder.hpp"
#include "tests/midi/FakeMidiBackend.hpp"
#include "tests/visionengine/EngineFakes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varn::testing {

class ModelHarness {
public:
    ManualClock clock{1000.0, 1.7e9};
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>(&clock);
    MemoryUserDefaults defaults;
    // The harness's own, so that a failure another test reported does not reach this model.
    WriteFailures writeFailures;
    TempFolder temp;
    std::shared_ptr<test::FakeMidiService> midiService = std::make_shared<test::FakeMidiService>();
    std::shared_ptr<MidiInputManager> midi;
    std::unique_ptr<CalibrationStore> calibration;
    std::unique_ptr<RigConnectionService> connection;
    std::shared_ptr<FlightRecorder> flight;
    std::shared_ptr<FakeCameraBackend> cameraBackend = std::make_shared<FakeCameraBackend>();
    Script vision;  // what perception "sees"
    std::shared_ptr<ClipRecorder> clips;
    std::shared_ptr<LoopTelemetryRecorder> traceRecorder;
    OperatorModel::Parts parts;
    // The operator's emergency stop as the application keeps it: every model built here
    // shares it, as the models before and after a mode switch do.
    std::shared_ptr<EmergencyStopLatch> emergencyStop = std::make_shared<EmergencyStopLatch>();
    std::shared_ptr<OperatorModel> model;

    // Property notifications and the flight recorder's events, as the test reads them.
    std::map<OperatorModel::Property, int> notified;

    ModelHarness()
    {
        midi = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(midiService), *queue, defaults, clock);
        FlightRecorder::Options flightOptions;
        flightOptions.folder = temp.path() / "flight";
        flightOptions.writerQueue = queue;
        flightOptions.clock = &clock;
        flightOptions.appVersion = "1.0 (1)";
        flightOptions.processId = 4242;
        flightOptions.failures = &writeFailures;
        flight = FlightRecorder::create(flightOptions);

        ClipRecorder::Options clipOptions;
        clipOptions.baseDir = temp.path() / "clips";
        clipOptions.writerQueue = queue;
        clipOptions.clock = &clock;
        clipOptions.failures = &writeFailures;
        clips = ClipRecorder::create(clipOptions);

        LoopTelemetryRecorder::Options traceOptions;
        traceOptions.writerQueue = queue;
        traceOptions.clock = &clock;
        traceRecorder = LoopTelemetryRecorder::create(traceOptions);

        parts.makeCamera = [this](TaskQueue& main) {
            return CameraVideoSource::create(main, CameraEngine::create(cameraBackend, queue, clock));
        };
        parts.makeTracker = [this](TaskQueue& main, const UserDefaults& d) {
            return VisionSubjectTracker::create(main, d, [this](HotPathChoice choice) {
                VisionEngine::Parts p;
                p.hotPath = std::make_unique<FakeHotPath>(vision, rawValue(choice));
                p.analyzer = std::make_unique<ScriptedAnalyzer>(vision);
                p.makeHotPathTracker = [this](HotPathChoice c) -> std::unique_ptr<HotPathTracker> {
                    return std::make_unique<FakeHotPath>(vision, rawValue(c));
                };
                p.makeReIDProvider = [this]() -> std::unique_ptr<ReIDEmbeddingProvider> {
                    return std::make_unique<TableProvider>(vision);
                };
                p.queue = queue;
                p.hostTime = [this] { return clock.monotonicSec(); };
                return p;
            });
        };
        parts.makeClipRecorder = [this] { return clips; };
        parts.engineOptions.loopQueue = queue;
        parts.engineOptions.portQueue = queue;
        parts.engineOptions.clock = &clock;
        parts.engineOptions.telemetryRecorder = traceRecorder;
        parts.engineOptions.dataFolder = temp.path() / "data";
        parts.engineOptions.fileQueue = queue;
        parts.tuningInputPath = temp.path() / "tuning-input.json";
        parts.fileQueue = queue;
        parts.traceFolder = temp.path() / "traces";
    }

    ~ModelHarness()
    {
        if (model) model->stop();
        model.reset();
        queue->runUntilIdle();
    }

    // Builds the model from the settings as they stand (calibration and connection too).
    OperatorModel& build()
    {
        calibration = std::make_unique<CalibrationStore>(defaults);
        SerialPortDirs dirs;
        dirs.devDir = (temp.path() / "dev").string();
        dirs.sysClassTtyDir = (temp.path() / "sys").string();
        connection = std::make_unique<RigConnectionService>(defaults, dirs);
        model = OperatorModel::create(
            OperatorModel::Services{*midi, *calibration, *connection, *flight, defaults, *queue, clock, emergencyStop,
                                    &writeFailures},
            parts);
        model->addObserver([this](OperatorModel::Property p) { ++notified[p]; });
        return *model;
    }

    OperatorControlEngine& engine() { return *model->controlEngine(); }

    int notifications(OperatorModel::Property p) const
    {
        const auto it = notified.find(p);
        return it == notified.end() ? 0 : it->second;
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        for (const auto& e : model->eventLog()) lines.push_back(e.message);
        return lines;
    }
    std::string lastLog() const { return model->eventLog().empty() ? "" : model->eventLog().back().message; }

    // The flight recorder's events as "category: message".
    std::vector<std::string> flightEvents() const
    {
        std::vector<std::string> out;
        for (const auto& e : flight->snapshot("test").events) out.push_back(e.category + ": " + e.message);
        return out;
    }

    std::vector<LinkCommand> pendingCommands() { return engine().pendingLinkCommandsBox.get(); }
};

}  // namespace varn::testing
