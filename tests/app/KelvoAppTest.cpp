// Start-up: the services in their order, the view flags, and the command-line export that
// never starts the interface.
#include "tests/app/AppFixture.hpp"
#include "tests/export/ExportTestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include "Varn/diagnostics/HeadlessDiagnosticsExport.hpp"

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

TEST(CommandLine, WhatTheArgumentsAskFor)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> arguments;  // after the program path
        Action action;
        std::string detail;  // the destination, or the problem
    };
    const Case cases[] = {
        {{}, Action::startWindow, ""},
        {{"-platform", "offscreen", "--style=Fusion", "-reverse"}, Action::startWindow, ""},
        {{"--export-diagnostics", "a.zip"}, Action::exportDiagnostics, "a.zip"},
        {{"--export-diagnostics", "--odd.zip", "--export-diagnostics", "b.zip"}, Action::exportDiagnostics, "--odd.zip"},
        {{"-style", "Fusion", "--export-diagnostics", "a.zip"}, Action::exportDiagnostics, "a.zip"},
        {{"--help"}, Action::help, ""},
        {{"--export-diagnostics", "a.zip", "-h"}, Action::help, ""},
        {{"--bogus", "--help"}, Action::help, ""},
        {{"--export-diagnostics"}, Action::usageError, "--export-diagnostics needs the path of the zip"},
        {{"--export-diagnostic", "a.zip"}, Action::usageError, "unknown option --export-diagnostic"},
        {{"a.zip"}, Action::usageError, "unexpected argument a.zip"},
        {{"-platform"}, Action::usageError, "unknown option -platform"},
        {{"--export-diagnostics", "a.zip", "--verbose"}, Action::usageError, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"kelvo"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CommandLine line = parseCommandLine(arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(c.action == Action::usageError ? line.problem : line.destination,
                  c.action == Action::help || c.action == Action::startWindow ? "" : c.detail);
    }
}

// A command line that asks for no window never needs a display: the real binary, where no Qt
// platform can be loaded at all, answers with the usage or the help, and leaves no crash
// report behind.
TEST(KelvoProcess, TheCommandLineNeverNeedsADisplay)
{
    if (std::string(VARN_KELVO_PATH).empty()) GTEST_SKIP() << "the kelvo binary is not built";
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string out;  // start of standard output
        std::string err;  // start of standard error
    };
    const std::string usage = "Usage: kelvo [--export-diagnostics PATH] [--help]\n";
    const Case cases[] = {
        {{"--export-diagnostics"}, 2, "", "kelvo: --export-diagnostics needs the path of the zip\n" + usage},
        {{"--export-diagnotics", "~/x.zip"}, 2, "", "kelvo: unknown option --export-diagnotics\n" + usage},
        {{"x.zip"}, 2, "", "kelvo: unexpected argument x.zip\n" + usage},
        {{"--help"}, 0, usage, ""},
        {{"--export-diagnostics", "~/x.zip", "-h"}, 0, usage, ""},
    };
    exporttest::ScratchHome scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto result = exporttest::runKelvo(scratch, c.arguments, {{"QT_QPA_PLATFORM", "no-such-platform"}});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << "signal " << result.signal << "\n" << result.err;
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_EQ(c.err.empty(), result.err.empty()) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.home() / "x.zip"));
    EXPECT_FALSE(std::filesystem::exists(scratch.data() / "Varn" / "crashreports"));
}

// An ordinary user whose settings and data folders lie below a folder they may not search
// (HOME=/root under sudo -E, a container user, a root-owned ~/.config): the export and the
// window both run, saying in one line each what they cannot keep, never aborting.
TEST(KelvoProcess, FoldersAnOrdinaryUserCannotUseCostAReasonNotTheStart)
{
    if (std::string(VARN_KELVO_PATH).empty()) GTEST_SKIP() << "the kelvo binary is not built";
    const exporttest::StagedKelvo staged;
    if (!staged.problem().empty()) GTEST_SKIP() << staged.problem();
    exporttest::ScratchHome scratch;
    ::chmod(scratch.root().c_str(), 0755);
    for (const auto& folder : {scratch.home(), scratch.tmp(), scratch.root() / "cache"})
        test::handToUnprivilegedUser(folder);
    std::filesystem::create_directories(scratch.root() / "locked");
    ::chmod((scratch.root() / "locked").c_str(), 0);
    std::filesystem::create_directories(scratch.home() / ".config");
    ::chmod((scratch.home() / ".config").c_str(), 0700);  // root's (or, not under root, made unusable below)
    if (::geteuid() != 0) ::chmod((scratch.home() / ".config").c_str(), 0);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string reason;  // a line of standard error
    };
    const Case cases[] = {
        {"below a folder it may not search",
         {{"XDG_CONFIG_HOME", (scratch.root() / "locked" / "config").string()},
          {"XDG_DATA_HOME", (scratch.root() / "locked" / "data").string()}},
         "Log file unavailable: cannot use folder " + (scratch.root() / "locked" / "data").string() +
             ": Permission denied"},
        {"a ~/.config it may not search", {{"XDG_CONFIG_HOME", (scratch.home() / ".config").string()}},
         "cannot use folder " + (scratch.home() / ".config" / "Kelvo").string() + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = c.env;
        if (!env.count("XDG_DATA_HOME")) env["XDG_DATA_HOME"] = (scratch.home() / "data").string();
        const auto exported = exporttest::runKelvo(scratch, {"--export-diagnostics", "~/x.zip"}, env, {}, {}, &staged);
        EXPECT_EQ(exported.exitStatus, 0) << "signal " << exported.signal << "\n" << exported.err;
        EXPECT_NE(exported.err.find(c.reason), std::string::npos) << exported.err;
        EXPECT_TRUE(std::filesystem::exists(scratch.home() / "x.zip"));
        std::filesystem::remove(scratch.home() / "x.zip");

        env["QT_QPA_PLATFORM"] = "offscreen";
        env["VARN_LOG_LEVEL"] = "info";
        exporttest::KelvoProcess window(scratch, {}, env, {}, {}, &staged);
        ASSERT_TRUE(window.waitForErr("Kelvo is running")) << window.currentErr();
        ::kill(window.pid(), SIGTERM);
        const auto quit = window.wait();
        EXPECT_EQ(quit.exitStatus, 0) << "signal " << quit.signal << "\n" << quit.err;
        EXPECT_NE(quit.err.find(c.reason), std::string::npos) << quit.err;
    }
    ::chmod((scratch.root() / "locked").c_str(), 0700);
    ::chmod((scratch.home() / ".config").c_str(), 0700);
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
        ASSERT_TRUE(process.waitForErr("Kelvo is running")) << process.currentErr();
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
