// The crash-report client of this platform. It has no network code: when started it
// turns every crash report of the fatal-signal handler not yet handled into a crash event,
// passes it through the before-send callback (which drops non-crashes and scrubs the
// rest) and writes the result as JSON into the "outbox" folder beside the reports. That
// marks it for sending; a sender for the configured endpoint would take it from there.
// Main thread.
#pragma once

#include "Varn/diagnostics/CrashReportClient.hpp"

#include <filesystem>
#include <string_view>

namespace varn {

class OutboxCrashReportClient final : public CrashReportClient {
public:
    explicit OutboxCrashReportClient(std::filesystem::path crashFolder);

    void start(const std::function<void(CrashReportClientOptions&)>& configure) override;
    void close() override;

    bool isStarted() const { return started_; }
    const CrashReportClientOptions& options() const { return options_; }
    std::filesystem::path outboxFolder() const { return crashFolder_ / "outbox"; }

    // A report of the fatal-signal handler as a crash event: level fatal, the report text
    // as its message, one thread whose frames are the backtrace lines. None when the
    // bytes are not UTF-8 text.
    static std::optional<CrashEvent> eventFromReport(std::string_view bytes);
    static std::string encodeEvent(const CrashEvent& event);

private:
    void markPendingReports();

    std::filesystem::path crashFolder_;
    CrashReportClientOptions options_;
    bool started_ = false;
};

}  // namespace varn
