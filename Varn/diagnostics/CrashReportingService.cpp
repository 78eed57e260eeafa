/*
 * Turns the user's consent and the build's endpoint into a running or stopped crash-report client.
 * The constructor and `setShareCrashReports` both end in `applyConsent`, which compares the wish
 * with `isActive_` and starts or closes the client only when they differ. Starting calls back into
 * `configure`, which switches the automatic collection off and installs `filterEvent` as the last
 * step before sending. Observers hear of changes to the consent and to the active state
 * separately.
 */
#include "Varn/diagnostics/CrashReportingService.hpp"

#include "Varn/diagnostics/SystemFacts.hpp"
#include "VarnDiagnosticsCore/PathRedactor.hpp"

namespace varn {

namespace {

// An entry of nothing but white space counts as no endpoint, just like a missing one; otherwise
// only the ends are trimmed.
std::optional<std::string> trimmedEndpoint(const std::optional<std::string>& entry)
{
    if (!entry) return std::nullopt;
    const auto first = entry->find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::nullopt;
    const auto last = entry->find_last_not_of(" \t\r\n\v\f");
    return entry->substr(first, last - first + 1);
}

void redactOptional(std::optional<std::string>& text)
{
    if (text) text = PathRedactor::redact(*text);
}

// An empty text or "?" stands for an unknown value and becomes none, so that `releaseName` puts
// "0" in its place.
std::optional<std::string> knownOrNone(const std::string& text)
{
    if (text.empty() || text == "?") return std::nullopt;
    return text;
}

}  // namespace

CrashReportingService::CrashReportingService(UserDefaults& defaults, std::optional<std::string> endpointEntry,
                                             std::shared_ptr<CrashReportClient> client)
    : defaults_(defaults), client_(std::move(client))
{
    isActive_ = false;
    // Asks whether a value is stored at all, so that a user who never chose is told apart from one
    // who said no.
    shareCrashReports_ = defaults_.value(kConsentKey).has_value() ? defaults_.boolValue(kConsentKey, true) : true;
    endpoint_ = trimmedEndpoint(endpointEntry);
    if (!client_) endpoint_.reset();  // nothing could send: stay dormant
    // May start the client while still in the constructor, before an observer can be registered;
    // read `isActive` afterwards to learn the outcome.
    applyConsent();
}

std::optional<std::string> CrashReportingService::buildEndpointEntry()
{
#ifdef VARN_CRASH_REPORT_ENDPOINT
    return std::string(VARN_CRASH_REPORT_ENDPOINT);
#else
    return std::nullopt;
#endif
}

void CrashReportingService::setShareCrashReports(bool share)
{
    if (share == shareCrashReports_) return;
    shareCrashReports_ = share;
    // The choice is stored before anyone is told. Observers of this first notice still see the old
    // `isActive`, which changes in `applyConsent` afterwards.
    defaults_.setBool(kConsentKey, share);
    notify(Property::shareCrashReports);
    applyConsent();
}

void CrashReportingService::applyConsent()
{
    // From here on an endpoint implies a client, because the constructor clears the endpoint when
    // the client is null. The calls below depend on that.
    if (!endpoint_) {
        setActive(false);
        return;
    }
    if (shareCrashReports_ && !isActive_) {
        // Capturing `this` relies on the client's contract that it runs the function on the
        // calling thread before it starts. The state changes only after the call, so observers are
        // told once `start` has returned.
        client_->start([this](CrashReportClientOptions& options) { configure(options); });
        setActive(true);
    } else if (!shareCrashReports_ && isActive_) {
        client_->close();
        setActive(false);
    }
}

void CrashReportingService::configure(CrashReportClientOptions& options) const
{
    options.endpoint = endpoint_.value_or("");
    options.releaseName = releaseName(diagnostics::kBundleIdentifier, knownOrNone(diagnostics::appShortVersion()),
                                      knownOrNone(diagnostics::appBuildNumber()));
    options.crashHandler = true;
    // Most of these options are on by default, so each has to be switched off by name. An option
    // added to the struct with a default of true stays on until it is listed here.
    options.automaticSessionTracking = false;
    options.automaticPerformanceTracing = false;
    options.methodSwizzling = false;
    options.networkTracking = false;
    options.networkBreadcrumbs = false;
    options.automaticBreadcrumbTracking = false;
    options.watchdogTerminationTracking = false;
    options.applicationHangTracking = false;
    options.systemMetricReports = false;
    options.performanceTraceSampleRate.reset();
    options.maxBreadcrumbs = 0;
    options.sendDefaultPersonalData = false;
    // A static function with no tie to this object, so the client can call it from another thread.
    options.beforeSend = &CrashReportingService::filterEvent;
    options.beforeBreadcrumb = [](CrashBreadcrumb) -> std::optional<CrashBreadcrumb> { return std::nullopt; };
}

std::string CrashReportingService::releaseName(const std::string& bundleIdentifier,
                                               const std::optional<std::string>& shortVersion,
                                               const std::optional<std::string>& buildNumber)
{
    // With version 1.2 and no build number the result ends in "@1.2+0".
    return bundleIdentifier + "@" + shortVersion.value_or("0") + "+" + buildNumber.value_or("0");
}

std::optional<CrashEvent> CrashReportingService::filterEvent(CrashEvent event)
{
    // Returning none discards the event, so errors and warnings are dropped before any scrubbing.
    if (event.level != CrashEvent::Level::fatal) return std::nullopt;
    scrubEvent(event);
    return event;
}

// Works in place: identifying fields are removed, and texts that may contain file paths go through
// the redactor. A new text field in `CrashEvent` needs a line here, or it passes through
// unchanged.
void CrashReportingService::scrubEvent(CrashEvent& event)
{
    event.user.reset();
    event.serverName.reset();
    event.environment = "production";
    // Only the redacted final text is kept. The template and parameters are dropped because they
    // could carry the same paths unredacted.
    if (event.message) event.message = CrashMessage{PathRedactor::redact(event.message->formatted), std::nullopt, {}};
    redactOptional(event.loggerName);
    for (auto& exception : event.exceptions) {
        redactOptional(exception.value);
        if (exception.stackTrace) scrubFrames(exception.stackTrace->frames);
    }
    for (auto& thread : event.threads)
        if (thread.stackTrace) scrubFrames(thread.stackTrace->frames);
    for (auto& image : event.debugImages) {
        redactOptional(image.codeFile);
        redactOptional(image.name);
    }
    // The options already refuse breadcrumbs; clearing them here covers an event that arrives with
    // some anyway.
    event.breadcrumbs.clear();
}

void CrashReportingService::scrubFrames(std::vector<CrashStackFrame>& frames)
{
    // Package and file name can hold paths and are redacted; the function name is left as it is.
    for (auto& frame : frames) {
        redactOptional(frame.package);
        redactOptional(frame.fileName);
    }
}

void CrashReportingService::setActive(bool active)
{
    // Observers are told only of a real change, and after the field is set, so `isActive` already
    // gives them the new value.
    if (active == isActive_) return;
    isActive_ = active;
    notify(Property::isActive);
}

CrashReportingService::ObserverId CrashReportingService::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void CrashReportingService::removeObserver(ObserverId id) { observers_.remove(id); }

void CrashReportingService::notify(Property property) { observers_.notify(property); }

}  // namespace varn
