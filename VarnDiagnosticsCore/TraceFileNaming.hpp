// Loop-trace file names ("operator-trace-YYYYMMDD-HHMMSS.csv" in local time), the
// fallbacks when a name is taken, and the traces' retention policy.
#pragma once

#include "VarnDiagnosticsCore/FlightFileNaming.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varn::TraceFileNaming {

inline constexpr std::string_view kPrefix = "operator-trace";
inline constexpr std::string_view kSuffix = ".csv";

// 2 GiB and 20 files.
FlightRotationPolicy retentionPolicy();

// "operator-trace-" + the civil date and time of `dateSec` shifted by `utcOffsetSec`
// (the local zone's offset at that date) as "%04d%02d%02d-%02d%02d%02d" + ".csv".
std::string fileName(double dateSec, int64_t utcOffsetSec);

// The first free name: fileName, else "<base>-2.csv" … "<base>-99.csv", else
// "<base>-<milliseconds since 1970>.csv" without a further check.
std::string uniqueName(double dateSec, int64_t utcOffsetSec, const std::function<bool(const std::string&)>& exists);

// The name after `name` in the fallback order of uniqueName: attempt 0 is the name itself,
// 1…98 add "-2" … "-99" before ".csv", 99 adds the milliseconds of `dateSec`.
std::string candidate(std::string_view name, int attempt, double dateSec);
inline constexpr int kCandidateCount = 100;

// Starts with "operator-trace" and ends with ".csv".
bool isTraceFile(std::string_view name);

}  // namespace varn::TraceFileNaming
