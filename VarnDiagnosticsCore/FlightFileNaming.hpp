// Flight file names and the rotation policy that trims a folder of diagnostic files by
// count and total size. The flight recorder rotates its folder with the default policy
// after every write; the loop-trace recorder prunes its traces with larger limits; the
// diagnostics export lists the flight folder with the same name test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// The date given to a file whose modification time cannot be read: older than any real file.
inline constexpr double kDistantPastSec = -62135769600.0;  // 0001-01-01 UTC

// One file seen in a folder.
struct FlightFileInfo {
    std::string name;        // last path component
    uint64_t sizeBytes = 0;  // 0 when unknown
    double modified = kDistantPastSec;  // seconds since 1970

    bool operator==(const FlightFileInfo&) const = default;
};

class FlightRotationPolicy {
public:
    // 20 MiB and 24 files: the flight folder's limits.
    static FlightRotationPolicy defaultPolicy() { return FlightRotationPolicy(20971520, 24); }

    // maxFiles below 1 keeps one file.
    FlightRotationPolicy(uint64_t maxTotalBytes, int64_t maxFiles);

    // A file dated more than this after now counts as the oldest (see filesToDelete).
    static constexpr double kFutureSlackSec = 60;

    // Names to delete, newest first. The newest file is always kept whatever its size; the
    // walk goes on after a deletion, so a smaller older file that still fits is kept.
    // Newest means the later modification time, then the greater name in byte order, with
    // two exceptions: `justWritten`, the file a writer has just added, is the newest of all
    // (a writer never deletes what it has just written), and a file dated more than
    // kFutureSlackSec after `nowSec` (a clock set back since, a file from another machine)
    // is older than every file with a believable date.
    std::vector<std::string> filesToDelete(std::vector<FlightFileInfo> files,
                                           std::optional<double> nowSec = std::nullopt,
                                           std::string_view justWritten = {}) const;

    uint64_t maxTotalBytes() const { return maxTotalBytes_; }
    int64_t maxFiles() const { return maxFiles_; }

private:
    uint64_t maxTotalBytes_;
    int64_t maxFiles_;
};

namespace FlightFileNaming {

// "flight-<milliseconds since 1970>-<process id>.json"; times before 1970 give 0.
std::string fileName(double timeSec, int32_t processId);

// Whole milliseconds since 1970 of `timeSec`, clamped to 0 below and truncated.
uint64_t millisecondsSince1970(double timeSec);

// Begins with "flight-" and ends with ".json", case-sensitive; nothing else is checked.
bool isFlightFile(std::string_view name);

}  // namespace FlightFileNaming

}  // namespace varn
