/*
 * Decides which files a size-limited and count-limited folder should lose, and builds and
 * recognises flight file names. The policy only sorts the list it is given and returns names; the
 * deleting is left to its caller. File names carry the time as clamped whole milliseconds, so an
 * odd clock value still gives a usable name.
 */
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

FlightRotationPolicy::FlightRotationPolicy(uint64_t maxTotalBytes, int64_t maxFiles)
    : maxTotalBytes_(maxTotalBytes), maxFiles_(std::max<int64_t>(1, maxFiles))
{
}

std::vector<std::string> FlightRotationPolicy::filesToDelete(std::vector<FlightFileInfo> files,
                                                              std::optional<double> nowSec,
                                                              std::string_view justWritten) const
{
    std::vector<std::string> selected;
    // A lone file is the newest and is kept whatever its size.
    if (files.size() < 2) return selected;
    // 2: just written, 1: a believable date, 0: dated in the future.
    const auto rank = [&](const FlightFileInfo& file) {
        // An empty `justWritten` means no file has this privilege, even one whose name is empty.
        if (!justWritten.empty() && file.name == justWritten) return 2;
        return nowSec && file.modified > *nowSec + kFutureSlackSec ? 0 : 1;
    };
    std::sort(files.begin(), files.end(), [&](const FlightFileInfo& a, const FlightFileInfo& b) {
        if (rank(a) != rank(b)) return rank(a) > rank(b);
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.name > b.name;
    });
    int64_t kept = 0;
    uint64_t keptBytes = 0;
    for (const auto& file : files) {
        // Saturate: a size near 2^64 must not wrap into "fits".
        const uint64_t total = file.sizeBytes > std::numeric_limits<uint64_t>::max() - keptBytes
                                   ? std::numeric_limits<uint64_t>::max()
                                   : keptBytes + file.sizeBytes;
        // A rejected file does not add to `keptBytes`. With a limit of 100 bytes and sizes 60, 50,
        // 30 from newest to oldest, 60 is kept, 50 would make 110 and is selected, and 30 makes 90
        // and is kept.
        if (kept == 0 || (kept < maxFiles_ && total <= maxTotalBytes_)) {
            ++kept;
            keptBytes = total;
        } else {
            selected.push_back(file.name);
        }
    }
    return selected;
}

namespace FlightFileNaming {

uint64_t millisecondsSince1970(double timeSec)
{
    if (!(timeSec > 0)) return 0;  // before 1970, or NaN
    const double ms = timeSec * 1000.0;
    // The constant is 2^64; converting a double that large to uint64_t is undefined, so it is
    // clamped first.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(ms);
}

std::string fileName(double timeSec, int32_t processId)
{
    return "flight-" + std::to_string(millisecondsSince1970(timeSec)) + "-" + std::to_string(processId) + ".json";
}

bool isFlightFile(std::string_view name) { return name.starts_with("flight-") && name.ends_with(".json"); }

}  // namespace FlightFileNaming

}  // namespace varn
