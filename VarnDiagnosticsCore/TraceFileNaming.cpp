/*
 * Builds trace file names from a time and finds one that is not taken. uniqueName makes the base
 * name with fileName, then walks the attempts of candidate until the caller's exists says no; the
 * file system is reached only through that callback.
 */
#include "VarnDiagnosticsCore/TraceFileNaming.hpp"

#include "core/base/Format.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace varn::TraceFileNaming {

FlightRotationPolicy retentionPolicy() { return FlightRotationPolicy(2147483648ULL, 20); }

std::string fileName(double dateSec, int64_t utcOffsetSec)
{
    using namespace std::chrono;
    // Whole seconds, floored so that a time just before a second boundary keeps its second.
    double local = std::floor(dateSec) + double(utcOffsetSec);
    // A NaN would pass through the clamp and make the integer conversion undefined; zero gives
    // 19700101-000000 instead.
    if (!std::isfinite(local)) local = 0;
    // Keep the civil conversion inside the years it can print with four digits.
    local = std::clamp(local, -62135596800.0, 253402300799.0);
    const sys_seconds secs{seconds{int64_t(local)}};
    // Rounds towards the past, so the time of day is never negative: -1 second gives
    // 19691231-235959.
    const sys_days day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{secs - day};
    return "operator-trace-" +
           format("%04d%02u%02u-%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                  int(tod.hours().count()), int(tod.minutes().count()), int(tod.seconds().count())) +
           ".csv";
}

std::string candidate(std::string_view name, int attempt, double dateSec)
{
    if (attempt <= 0) return std::string(name);
    std::string_view base = name;
    if (base.ends_with(kSuffix)) base.remove_suffix(kSuffix.size());
    // The number is one above the attempt, since the unnumbered name counts as the first: attempt
    // 1 gives "-2".
    if (attempt < kCandidateCount - 1) return std::string(base) + "-" + std::to_string(attempt + 1) + ".csv";
    return std::string(base) + "-" + std::to_string(FlightFileNaming::millisecondsSince1970(dateSec)) + ".csv";
}

std::string uniqueName(double dateSec, int64_t utcOffsetSec, const std::function<bool(const std::string&)>& exists)
{
    const std::string name = fileName(dateSec, utcOffsetSec);
    for (int attempt = 0; attempt < kCandidateCount - 1; ++attempt) {
        std::string c = candidate(name, attempt, dateSec);
        if (!exists(c)) return c;
    }
    // Reached after 99 taken names, attempts 0 to 98.
    return candidate(name, kCandidateCount - 1, dateSec);
}

// The prefix has no trailing dash, so "operator-trace.csv" matches as well as the numbered
// fallbacks.
bool isTraceFile(std::string_view name) { return name.starts_with(kPrefix) && name.ends_with(kSuffix); }

}  // namespace varn::TraceFileNaming
