// What the crash-report service needs of a crash-report client: the options it fills when
// the client starts, the crash event it scrubs before anything leaves the machine, and
// start/close. `OutboxCrashReportClient` is the implementation on this platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct CrashStackFrame {
    std::optional<std::string> package;
    std::optional<std::string> fileName;
    std::optional<std::string> function;

    bool operator==(const CrashStackFrame&) const = default;
};

struct CrashStackTrace {
    std::vector<CrashStackFrame> frames;
    bool operator==(const CrashStackTrace&) const = default;
};

struct CrashException {
    std::optional<std::string> value;
    std::optional<CrashStackTrace> stackTrace;
    bool operator==(const CrashException&) const = default;
};

struct CrashThread {
    std::optional<CrashStackTrace> stackTrace;
    bool operator==(const CrashThread&) const = default;
};

struct CrashDebugImage {
    std::optional<std::string> codeFile;
    std::optional<std::string> name;
    bool operator==(const CrashDebugImage&) const = default;
};

struct CrashBreadcrumb {
    std::string message;
    bool operator==(const CrashBreadcrumb&) const = default;
};

// A message: the formatted text, and the template and parameters it came from (if any).
struct CrashMessage {
    std::string formatted;
    std::optional<std::string> messageTemplate;
    std::vector<std::string> params;
    bool operator==(const CrashMessage&) const = default;
};

struct CrashEvent {
    enum class Level { debug, info, warning, error, fatal };

    Level level = Level::error;
    std::optional<std::string> user;
    std::optional<std::string> serverName;
    std::optional<std::string> environment;
    std::optional<CrashMessage> message;
    std::optional<std::string> loggerName;
    std::vector<CrashException> exceptions;
    std::vector<CrashThread> threads;
    std::vector<CrashDebugImage> debugImages;
    std::vector<CrashBreadcrumb> breadcrumbs;

    bool operator==(const CrashEvent&) const = default;
};

struct CrashReportClientOptions {
    std::string endpoint;
    std::string releaseName;
    bool crashHandler = false;
    bool automaticSessionTracking = true;
    bool automaticPerformanceTracing = true;
    bool methodSwizzling = true;
    bool networkTracking = true;
    bool networkBreadcrumbs = true;
    bool automaticBreadcrumbTracking = true;
    bool watchdogTerminationTracking = true;
    bool applicationHangTracking = true;
    bool systemMetricReports = true;
    std::optional<double> performanceTraceSampleRate;
    int maxBreadcrumbs = 100;
    bool sendDefaultPersonalData = false;
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
    std::function<std::optional<CrashBreadcrumb>(CrashBreadcrumb)> beforeBreadcrumb;
};

class CrashReportClient {
public:
    virtual ~CrashReportClient() = default;
    // Runs `configure` on the calling thread to fill the options, then starts.
    virtual void start(const std::function<void(CrashReportClientOptions&)>& configure) = 0;
    virtual void close() = 0;
};

}  // namespace varn
