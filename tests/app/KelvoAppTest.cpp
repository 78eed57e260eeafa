// Start-up: the services in their order, the view flags, and the command-line export that
// never starts the interface.
#include "tests/app/AppFixture.hpp"
#include "tests/export/ExportTestSupport.hpp"

#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include <csignal>

namespace varn::testing {
namespace {

using StartUp = AppFixture;

TEST_F(StartUp, BuildsEachServiceOnceInItsOrderWithTheUpdaterRunningBeforeTheRecorder)
{
    withUpdater = true;
    buildApp();
    EXPECT_EQ(built, (std::vector<std::string>{"midi", "calibration", "connection", "updater", "updater started",
                                               "flight", "crash reporting"}));
    EXPECT_EQ(&app->flight(), h.flight.get());
    // The recorder's first event is its own start.
    EXPECT_EQ(flightEvents("session").at(0).rfind("Flight recorder started — app ", 0), 0u);

    // The view flags: absent reads false; writes are persisted under their keys.
    EXPECT_FALSE(app->showDiagnostics());
    EXPECT_FALSE(app->showSimulator());
    app->setShowSimulator(true);
    app->setShowDiagnostics(true);
    EXPECT_EQ(h.defaults.boolValue("app.showSimulator"), true);
    EXPECT_EQ(h.defaults.boolValue("app.showDiagnostics"), true);
}

TEST(LaunchOptionsTest, OnlyTheExactSwitchStartsOnTheVirtualRig)
{
    struct Case {
        const char* value;  // null: unset
        bool virtualRig;
    };
    for (const Case& c : {Case{"1", true}, Case{nullptr, false}, Case{"", false}, Case{"0", false},
                          Case{"yes", false}, Case{"10", false}}) {
        if (c.value) {
            ::setenv(LaunchOptions::virtualRigVariable, c.value, 1);
        } else {
            ::unsetenv(LaunchOptions::virtualRigVariable);
        }
        EXPECT_EQ(LaunchOptions::fromEnvironment().virtualRig, c.virtualRig) << (c.value ? c.value : "unset");
    }
    ::unsetenv(LaunchOptions::virtualRigVariable);
}

TEST_F(StartUp, ExportOptionWithoutPathLetsStartUpCarryOn)
{
    buildApp();
    std::ostringstream out, err;
    EXPECT_EQ(app->runCommandLineExport({"kelvo", "--export-diagnostics"}, out, err), std::nullopt);
    EXPECT_EQ(app->runCommandLineExport({"kelvo"}, out, err), std::nullopt);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

// The real binary: the export runs where no Qt platform can be loaded at all, so it cannot have
// built the application object; without the option the same environment cannot start the
// interface, which shows the environment would have caught it.
TEST(KelvoProcess, CommandLineExportNeverStartsTheInterface)
{
    if (std::string(VARN_KELVO_PATH).empty()) GTEST_SKIP() << "the kelvo binary is not built";
    exporttest::ScratchHome scratch;
    const std::map<std::string, std::string> noPlatform = {{"QT_QPA_PLATFORM", "no-such-platform"}};

    const auto exported = exporttest::runKelvo(scratch, {"--export-diagnostics", "~/diag.zip"}, noPlatform);
    EXPECT_EQ(exported.exitStatus, 0) << exported.err;
    EXPECT_EQ(exported.out, "EXPORTED " + (scratch.home() / "diag.zip").string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(scratch.home() / "diag.zip"));

    const auto started = exporttest::runKelvo(scratch, {}, noPlatform);
    EXPECT_NE(started.exitStatus, 0);
}

// Quit signals reach the one quit sequence: the process ends with status 0 after the flight
// recorder's final flush.
TEST(KelvoProcess, HangupAndInterruptQuitThroughTheQuitSequence)
{
    if (std::string(VARN_KELVO_PATH).empty()) GTEST_SKIP() << "the kelvo binary is not built";
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        exporttest::ScratchHome scratch;
        exporttest::KelvoProcess process(scratch, {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"VARN_LOG_LEVEL", "info"}});
        ASSERT_GT(process.pid(), 0);
        ASSERT_TRUE(exporttest::waitFor(
            [&] { return process.currentErr().find("Kelvo is running") != std::string::npos; }))
            << process.currentErr();
        ::kill(process.pid(), signal);
        const auto result = process.wait();
        EXPECT_EQ(result.exitStatus, 0) << "signal " << result.signal << "\n" << result.err;
        EXPECT_NE(result.err.find(signal == SIGHUP ? "Quitting (SIGHUP)" : "Quitting (SIGINT)"), std::string::npos)
            << result.err;

        bool sawQuit = false;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.data() / "Varn" / "flightrecorder")) {
            const auto snapshot = FlightSnapshot::decodeJSON(exporttest::readFile(entry.path()));
            if (!snapshot || snapshot->flushReason != "quit") continue;
            sawQuit = true;
            EXPECT_EQ(snapshot->events.back().message, "Clean quit — final flush");
        }
        EXPECT_TRUE(sawQuit);
    }
}

}  // namespace
}  // namespace varn::testing
