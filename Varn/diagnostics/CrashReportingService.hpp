// Decides whether the crash-report client runs, configures it and scrubs every report
// before it leaves the machine. Opt-out: it runs unless the user switched it off
// ("diagnostics.shareCrashReports", absent means yes), but only when the build names a
// crash-report endpoint; without one it stays dormant and nothing is ever sent.
// Created once at start right after the flight recorder; observable; main thread only.
// The scrubbing functions are stateless and may run on the client's own thread.
#pragma once

#include "Varn/diagnostics/CrashReportClient.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace varn {

class CrashReportingService {
public:
    static constexpr const char* kConsentKey = "diagnostics.shareCrashReports";

    enum class Property { isActive, shareCrashReports };
    using Observer = std::function<void(Property)>;
    using ObserverId = uint64_t;

    // `endpointEntry` is the build's endpoint setting as written (trimmed here; empty means
    // none). `client` may be null only when there is no endpoint.
    CrashReportingService(UserDefaults& defaults, std::optional<std::string> endpointEntry,
                          std::shared_ptr<CrashReportClient> client);

    CrashReportingService(const CrashReportingService&) = delete;
    CrashReportingService& operator=(const CrashReportingService&) = delete;

    // The endpoint compiled into this build (VARN_CRASH_REPORT_ENDPOINT), untrimmed.
    static std::optional<std::string> buildEndpointEntry();

    const std::optional<std::string>& endpoint() const { return endpoint_; }
    bool isActive() const { return isActive_; }
    bool shareCrashReports() const { return shareCrashReports_; }
    // A different value is stored and applied; the current value again does nothing.
    void setShareCrashReports(bool share);

    void applyConsent();
    void configure(CrashReportClientOptions& options) const;

    // "<identifier>@<version or 0>+<build or 0>".
    static std::string releaseName(const std::string& bundleIdentifier, const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& buildNumber);

    // Only crashes (fatal events) are sent, scrubbed.
    static std::optional<CrashEvent> filterEvent(CrashEvent event);
    static void scrubEvent(CrashEvent& event);
    static void scrubFrames(std::vector<CrashStackFrame>& frames);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

private:
    void setActive(bool active);
    void notify(Property property);

    UserDefaults& defaults_;
    std::shared_ptr<CrashReportClient> client_;
    std::optional<std::string> endpoint_;
    bool isActive_ = false;
    bool shareCrashReports_ = true;
    ObserverList<Property> observers_;
};

}  // namespace varn
