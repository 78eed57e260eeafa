// The diagnostics export: one zip a user can hand to support, with a single top-level
// folder "VarnDiagnostics" holding the manifest, the flight recorder's rings and flight
// files, the log tail, recent crash reports, the newest loop trace (when small enough)
// and a README. Every text that may name the user is redacted first; text that cannot be
// redacted is left out. No video, no images.
//
// Blocks its caller until the zip is written and waits on the recorder's writer queue, so it
// must never be started from that queue. The form that reads the calibration store and the
// connection service runs on the main thread (the command-line export); the form that takes
// copies of them (DiagnosticsSources) runs on any thread (the interface's background export).
#pragma once

#include "Varn/diagnostics/DiagnosticsError.hpp"
#include "Varn/diagnostics/DiagnosticsManifestBuilder.hpp"
#include "Varn/diagnostics/ExportDestination.hpp"

#include "VarnDiagnosticsCore/DiagnosticsManifest.hpp"
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"
#include "core/base/Log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class CalibrationStore;
class FlightRecorder;
class RigConnectionService;
class UserDefaults;

namespace DiagnosticsExport {

inline constexpr const char* kErrorDomain = "varn.diagnostics";
inline constexpr const char* kBundleFolderName = "VarnDiagnostics";
inline constexpr uint64_t kMaxTraceBytes = 26214400;  // 25 MiB; one byte more stays out
// A full flight file is near a megabyte; anything far larger is damage and is left out
// rather than read and parsed.
inline constexpr size_t kMaxFlightFileBytes = 4u << 20;
inline constexpr int kCrashReportDays = 14;
inline constexpr int kLogTailMinutes = 10;

}  // namespace DiagnosticsExport

// Writes the zip to `destination` (replacing a file there only once the new archive is
// complete; see ExportDestination.hpp for what it may replace). A destination that cannot
// take it, or whose folder is not writable, fails the export before anything else happens;
// `recordFolder` keeps the record of its partial file (empty: partialExportRecordFolder()). The export's own flight file joins the flight folder (which rotates) only after
// the zip is complete, so a failed export deletes nothing. Flight files, crash reports and
// the trace are read only as regular files of folders that are no links, at any level of
// our own folders. None on success.
std::optional<DiagnosticsError> exportDiagnostics(const std::filesystem::path& destination, FlightRecorder& recorder,
                                                  const CalibrationStore* calibration,
                                                  const RigConnectionService* connection,
                                                  const std::optional<std::string>& cameraName,
                                                  const UserDefaults& defaults);
std::optional<DiagnosticsError> exportDiagnostics(const std::filesystem::path& destination, FlightRecorder& recorder,
                                                  const DiagnosticsSources& sources, const UserDefaults& defaults,
                                                  const std::filesystem::path& recordFolder = {});

// "Varn-Diagnostics-yyyyMMdd-HHmmss.zip" in local time.
std::string defaultDiagnosticsArchiveName(double dateSec);

// The text of "oslog.txt" before redaction: this process's log entries of the last
// `minutes` minutes.
std::string collectUnifiedLogTail(int minutes);
// The same from given entries (oldest first).
std::string formatLogTail(int minutes, const std::vector<log::Entry>& entries);

// Crash reports of this application ("varn…" or "kelvo…", ending ".crash" or ".ips", any
// letter case) in `folder`, modified at most `days` days before `nowSec`, greatest name first.
std::vector<std::filesystem::path> collectCrashReports(int days, const std::filesystem::path& folder, double nowSec);

// The README; `snapshot` is the unredacted export snapshot (for its counts).
std::string diagnosticsReadme(const DiagnosticsManifest& manifest, const FlightSnapshot& snapshot, size_t crashFound,
                              size_t crashWithheld, const std::string& traceNote);

// The trace note of the README for the newest trace (none: "not present").
std::string traceNote(const std::optional<std::string>& traceName, std::optional<uint64_t> sizeBytes);

// Removes the staging folders that exports killed mid-way left in `tempRoot` (empty: the
// temporary folder): ours only, and none that a running export holds. Called at start.
void removeLeftoverExportStaging(const std::filesystem::path& tempRoot = {});

// Zips `bundleFolder` (kept as the single top-level folder) into a partial file beside
// `destination`, flushes it and renames it over `destination`. A destination it may not
// replace is refused; on failure an existing file at the destination is untouched and the
// partial file is gone.
std::optional<DiagnosticsError> zipDiagnosticsBundle(const std::filesystem::path& bundleFolder,
                                                     const std::filesystem::path& destination,
                                                     const std::filesystem::path& recordFolder = {});
// The same into a partial file already made.
std::optional<DiagnosticsError> zipDiagnosticsBundle(const std::filesystem::path& bundleFolder,
                                                     PartialExportFile& partial,
                                                     const std::filesystem::path& destination);

}  // namespace varn
