// The shared services the settings window is built with, as fakes a test drives: settings in
// memory, a temporary device tree for the serial ports, a scripted MIDI service on a manual
// main queue, a flight recorder writing into a temporary folder and a crash-report service
// with or without an endpoint.
#pragma once

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "tests/midi/FakeMidiBackend.hpp"
#include "tests/serial/FakeDeviceTree.hpp"
#include "tests/support/QtWidgetsApp.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QElapsedTimer>
#include <QLocale>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace varn::test {

class NullCrashClient final : public CrashReportClient {
public:
    void start(const std::function<void(CrashReportClientOptions&)>& configure) override
    {
        CrashReportClientOptions options;
        configure(options);
        ++starts;
    }
    void close() override { ++closes; }
    int starts = 0;
    int closes = 0;
};

// A folder removed with everything in it when the test ends.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("varn-settings-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs the event loop until `done` holds or `timeoutMs` has passed; true when it holds.
template <class Condition>
bool waitUntil(Condition done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

struct SettingsTestServices {
    explicit SettingsTestServices(std::optional<std::string> crashEndpoint = std::nullopt)
    {
        widgetsApp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FlightRecorder::Options options;
        options.folder = scratch.path() / "flight";
        flight = FlightRecorder::create(options);
        crash = std::make_unique<CrashReportingService>(defaults, std::move(crashEndpoint), crashClient);
    }

    ManualClock clock;
    ManualTaskQueue main{&clock};
    MemoryUserDefaults defaults;
    testing::FakeDeviceTree devices;
    ScratchFolder scratch;
    std::shared_ptr<FakeMidiService> midiService = std::make_shared<FakeMidiService>();
    std::shared_ptr<MidiInputManager> midi =
        MidiInputManager::create(std::make_unique<FakeMidiBackend>(midiService), main, defaults, clock);
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, devices.dirs()};
    std::shared_ptr<FlightRecorder> flight;
    std::shared_ptr<NullCrashClient> crashClient = std::make_shared<NullCrashClient>();
    std::unique_ptr<CrashReportingService> crash;
};

}  // namespace varn::test
