// The crash-report service (consent, endpoint, scrubbing), its outbox client and the
// fatal-signal handler.
#include "tests/export/ExportTestSupport.hpp"

#include "Varn/base/FileUserDefaults.hpp"
#include "Varn/diagnostics/CrashReportWriter.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "Varn/diagnostics/OutboxCrashReportClient.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

namespace varn {
namespace {

namespace fs = std::filesystem;

// Takes the place of a sending client: it counts starts and closes and keeps the options the
// service filled in, so tests can inspect them and call the hooks.
class FakeClient final : public CrashReportClient {
public:
    void start(const std::function<void(CrashReportClientOptions&)>& configure) override
    {
        ++starts;
        // Reset first, so a second start shows only what that start configured.
        options = {};
        configure(options);
    }
    void close() override { ++closes; }

    int starts = 0;
    int closes = 0;
    CrashReportClientOptions options;
};

TEST(CrashReportingService, DormantWithoutEndpointWhateverTheConsent)
{
    // No entry, an empty one and one of mere whitespace all count as having no endpoint.
    for (const std::optional<std::string>& entry : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                    std::optional<std::string>{" \n\t \r\n"}}) {
        MemoryUserDefaults defaults;
        auto client = std::make_shared<FakeClient>();
        CrashReportingService service(defaults, entry, client);
        EXPECT_FALSE(service.endpoint());
        EXPECT_FALSE(service.isActive());
        // With nothing stored, consent reads as given. Consent and activity are separate: the
        // service stays inactive here for lack of an endpoint.
        EXPECT_TRUE(service.shareCrashReports());
        // Switching off and on again tries to provoke a start. The choice is still stored, but the
        // client is not touched.
        service.setShareCrashReports(false);
        service.setShareCrashReports(true);
        EXPECT_FALSE(service.isActive());
        EXPECT_EQ(client->starts, 0);
        EXPECT_EQ(defaults.boolValue(CrashReportingService::kConsentKey), true);
    }
    // This build has no endpoint unless one was configured.
    if (CrashReportingService::buildEndpointEntry().value_or("").empty()) {
        // Guarded by the condition above, since a build with an endpoint would start its client
        // here by default.
        MemoryUserDefaults defaults;
        CrashReportingService service(defaults, CrashReportingService::buildEndpointEntry(),
                                      std::make_shared<FakeClient>());
        EXPECT_FALSE(service.isActive());
    }
}

TEST(CrashReportingService, ConsentIsPersistedUnderItsKeyAndDrivesTheClient)
{
    exporttest::ScratchHome scratch;
    const fs::path settings = scratch.config() / "Kelvo" / "settings.json";
    // Shared by both services in this test, so its counters run on across the block below.
    auto client = std::make_shared<FakeClient>();
    {
        // The block ends the first service and its store before the file is parsed, so the later
        // checks see what reached the disk, as a new run would.
        FileUserDefaults defaults(settings);
        // The refusal is stored before the service exists, so construction must leave the client
        // alone despite the valid endpoint.
        defaults.setBool(CrashReportingService::kConsentKey, false);
        CrashReportingService service(defaults, "  https://crash.example/report\n", client);
        EXPECT_EQ(service.endpoint(), "https://crash.example/report");
        EXPECT_FALSE(service.isActive());
        EXPECT_EQ(client->starts, 0);

        int notifications = 0;
        service.addObserver([&](CrashReportingService::Property) { ++notifications; });
        service.setShareCrashReports(true);
        EXPECT_TRUE(service.isActive());
        EXPECT_EQ(client->starts, 1);
        // One change of consent raises two notifications. The repeated call below must leave this
        // count as it is.
        EXPECT_EQ(notifications, 2);
        service.setShareCrashReports(true);  // the same value: nothing stored, no restart
        EXPECT_EQ(client->starts, 1);
        EXPECT_EQ(notifications, 2);
        service.setShareCrashReports(false);
        EXPECT_FALSE(service.isActive());
        EXPECT_EQ(client->closes, 1);
    }
    const auto stored = nlohmann::json::parse(exporttest::readFile(settings));
    // The last of the choices made above wins: false, then true, then false.
    EXPECT_EQ(stored[CrashReportingService::kConsentKey], false);

    FileUserDefaults reopened(settings);
    CrashReportingService again(reopened, "https://crash.example/report", client);
    EXPECT_FALSE(again.shareCrashReports());
    EXPECT_FALSE(again.isActive());
}

TEST(CrashReportingService, NoStoredConsentWithEndpointStartsTheConfiguredClient)
{
    MemoryUserDefaults defaults;
    auto client = std::make_shared<FakeClient>();
    CrashReportingService service(defaults, "https://crash.example", client);
    EXPECT_TRUE(service.isActive());
    // The default yes is not written back, so a user who never chose can still be told from one
    // who agreed.
    EXPECT_FALSE(defaults.contains(CrashReportingService::kConsentKey));
    const auto& o = client->options;
    EXPECT_EQ(o.endpoint, "https://crash.example");
    EXPECT_TRUE(o.crashHandler);
    // Joined with "or", so a single switch left on fails the check.
    EXPECT_FALSE(o.automaticSessionTracking || o.automaticPerformanceTracing || o.methodSwizzling ||
                 o.networkTracking || o.networkBreadcrumbs || o.automaticBreadcrumbTracking ||
                 o.watchdogTerminationTracking || o.applicationHangTracking || o.systemMetricReports);
    EXPECT_FALSE(o.performanceTraceSampleRate);
    EXPECT_EQ(o.maxBreadcrumbs, 0);
    EXPECT_FALSE(o.sendDefaultPersonalData);
    ASSERT_TRUE(o.beforeBreadcrumb);
    // The hook drops the breadcrumb it is given, a second barrier beside the limit of zero.
    EXPECT_FALSE(o.beforeBreadcrumb(CrashBreadcrumb{"clicked"}));
    ASSERT_TRUE(o.beforeSend);
    // Goes through the installed hook, not filterEvent directly, to show that the client really
    // gets the filter.
    CrashEvent warning;
    warning.level = CrashEvent::Level::warning;
    EXPECT_FALSE(o.beforeSend(warning));
}

TEST(CrashReportingService, ReleaseNameFallsBackToZero)
{
    // The shape is identifier@version+build. Each missing part falls back separately, so without a
    // version the build stays: "@0+7".
    EXPECT_EQ(CrashReportingService::releaseName("org.varn.Kelvo", "1.2", "7"), "org.varn.Kelvo@1.2+7");
    EXPECT_EQ(CrashReportingService::releaseName("org.varn.Kelvo", "1.2", std::nullopt), "org.varn.Kelvo@1.2+0");
    EXPECT_EQ(CrashReportingService::releaseName("org.varn.Kelvo", std::nullopt, "7"), "org.varn.Kelvo@0+7");
}

TEST(CrashReportingService, FatalEventsAreScrubbedOthersDropped)
{
    // Even an error is dropped; among the levels tried here only fatal gets through.
    for (auto level : {CrashEvent::Level::error, CrashEvent::Level::warning}) {
        CrashEvent event;
        event.level = level;
        EXPECT_FALSE(CrashReportingService::filterEvent(event));
    }
    CrashEvent event;
    event.level = CrashEvent::Level::fatal;
    event.user = "alice";
    event.serverName = "alice-laptop";
    event.environment = "debug";
    // The path sits in the finished text and again in the parameters. The filter keeps the
    // scrubbed text and clears the template and the parameters, so the raw value cannot travel
    // beside it.
    event.message = CrashMessage{"open /home/alice/x failed", "open %s failed", {"/home/alice/x"}};
    event.loggerName = "/home/alice/logger";
    // The paths use several names and both home roots, so scrubbing must follow the shape of the
    // path, not one known user name.
    event.exceptions.push_back({"bad /Users/alice/y", CrashStackTrace{{{"/home/someone/bin/kelvo", std::nullopt, "f"}}}});
    // This frame has only a file name and the one above only a package. The absent fields must
    // stay absent, not turn into empty strings.
    event.threads.push_back({CrashStackTrace{{{std::nullopt, "/home/bob/src/a.cpp", std::nullopt}}}});
    // A thread without a stack trace must pass through the filter without being dereferenced.
    event.threads.push_back({std::nullopt});
    event.debugImages.push_back({"/home/alice/lib.so", std::nullopt});
    event.breadcrumbs.push_back({"clicked"});

    const auto sent = CrashReportingService::filterEvent(event);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->user);
    EXPECT_FALSE(sent->serverName);
    // Overwritten rather than scrubbed: the event came in as "debug".
    EXPECT_EQ(sent->environment, "production");
    EXPECT_EQ(sent->message, (CrashMessage{"open /home/REDACTED/x failed", std::nullopt, {}}));
    EXPECT_EQ(sent->loggerName, "/home/REDACTED/logger");
    EXPECT_EQ(sent->exceptions[0].value, "bad /Users/REDACTED/y");
    EXPECT_EQ(sent->exceptions[0].stackTrace->frames[0].package, "/home/REDACTED/bin/kelvo");
    EXPECT_FALSE(sent->exceptions[0].stackTrace->frames[0].fileName);
    EXPECT_EQ(sent->threads[0].stackTrace->frames[0].fileName, "/home/REDACTED/src/a.cpp");
    EXPECT_FALSE(sent->threads[0].stackTrace->frames[0].package);
    EXPECT_EQ(sent->debugImages[0].codeFile, "/home/REDACTED/lib.so");
    EXPECT_FALSE(sent->debugImages[0].name);
    EXPECT_TRUE(sent->breadcrumbs.empty());
}

// A child process crashes with the handler installed; the report lands in the folder and
// the child still dies of its signal.
TEST(CrashReportWriter, FatalSignalLeavesAReportAndKeepsTheSignal)
{
    exporttest::ScratchHome scratch;
    const fs::path folder = scratch.data() / "Varn" / "crashreports";
    // The signal ends the process that raises it, so the crash happens in a forked child and the
    // test runner survives.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, which skips the exit handlers and destructors it
        // inherited from the test. Status 3 means the handler was not installed, 4 that the signal
        // did not kill; the message at WIFSIGNALED below shows which.
        if (!CrashReportWriter::install(folder)) ::_exit(3);
        ::raise(SIGABRT);
        ::_exit(4);
    }
    int status = 0;
    // Waiting also guarantees that the child has finished writing before the folder is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(folder)) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = reports[0].filename().string();
    // A search from the end that starts at position 0 can match only there, so this tests how the
    // name begins.
    EXPECT_EQ(name.rfind("kelvo-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), ".crash") << name;
    const std::string text = exporttest::readFile(reports[0]);
    EXPECT_EQ(text.rfind("Kelvo crash report\nSignal: 6 (SIGABRT)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nTime: 20"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVersion: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nProcess: " + std::to_string(child) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos) << text;
    // The heading with its two line breaks is 12 characters long, so the text must go on after it.
    EXPECT_GT(text.size(), text.find("\nBacktrace:\n") + 12) << "backtrace lines follow";

    // Started with consent and an endpoint, the outbox client marks it for sending, scrubbed.
    MemoryUserDefaults defaults;
    auto client = std::make_shared<OutboxCrashReportClient>(folder);
    // The store is empty, so default consent applies and the constructor starts the client. The
    // report is already in the folder by then and is marked during that start.
    CrashReportingService service(defaults, "https://crash.example", client);
    ASSERT_TRUE(client->isStarted());
    // The marker keeps the whole report name, giving "kelvo-….crash.json".
    const fs::path marked = client->outboxFolder() / (name + ".json");
    ASSERT_TRUE(fs::exists(marked));
    const auto event = nlohmann::json::parse(exporttest::readFile(marked));
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["message"], text);
}

TEST(OutboxCrashReportClient, NonTextReportsAreNeverMarked)
{
    EXPECT_FALSE(OutboxCrashReportClient::eventFromReport(std::string("\xff\xfe", 2)));
    // A backtrace line is split at the parentheses: the path before them becomes the package, the
    // inside becomes the function with its offset. The path is still unredacted at this stage,
    // since scrubbing belongs to filterEvent.
    const auto event =
        OutboxCrashReportClient::eventFromReport("Kelvo crash report\n\nBacktrace:\n/home/al/kelvo(main+0x1) [0x1]\n");
    ASSERT_TRUE(event);
    ASSERT_EQ(event->threads.size(), 1u);
    ASSERT_EQ(event->threads[0].stackTrace->frames.size(), 1u);
    EXPECT_EQ(event->threads[0].stackTrace->frames[0].package, "/home/al/kelvo");
    EXPECT_EQ(event->threads[0].stackTrace->frames[0].function, "main+0x1");
}

}  // namespace
}  // namespace varn
