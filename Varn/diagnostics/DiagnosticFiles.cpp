/*
 * Lists and rotates folders of diagnostic files, and answers two questions about the local system:
 * the time zone's offset and the account's names. Both the listing by path and the rotation open
 * the folder through files::OwnFolder first and then share the listing of an open folder. The
 * rotation deletes through the same open folder it listed, so the path is not looked up again
 * between the two steps.
 */
#include "Varn/diagnostics/DiagnosticFiles.hpp"

#include "Varn/base/OwnFolder.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace varn::diagnostics {

std::optional<std::vector<FlightFileInfo>> listFiles(const files::OwnFolder& folder,
                                                     const std::function<bool(std::string_view)>& accept)
{
    const auto entries = folder.regularFiles();
    if (!entries) return std::nullopt;
    std::vector<FlightFileInfo> found;
    for (const auto& entry : *entries)
        if (accept(entry.name)) found.push_back(FlightFileInfo{entry.name, entry.sizeBytes, entry.modified});
    return found;
}

std::optional<std::vector<FlightFileInfo>> listFiles(const fs::path& folder,
                                                     const std::function<bool(std::string_view)>& accept)
{
    // Neither the folder nor any of ours above it is followed when it is a link, so a folder
    // swapped for a link to somewhere else lists nothing.
    const auto opened = files::OwnFolder::open(folder);
    if (!opened) return std::nullopt;
    return listFiles(*opened, accept);
}

bool rotateFolder(const fs::path& folder, const std::function<bool(std::string_view)>& accept,
                  const FlightRotationPolicy& policy, double nowSec, std::string_view justWritten, JustWritten how)
{
    const auto opened = files::OwnFolder::open(folder);
    if (!opened) return false;
    // With leftOut the file just written is hidden from the policy, so it takes up none of the
    // limits. With newest it stays in the list and the policy gets its name.
    const bool leftOut = how == JustWritten::leftOut && !justWritten.empty();
    auto files = listFiles(*opened, [&](std::string_view name) { return !(leftOut && name == justWritten) && accept(name); });
    // An opened folder that cannot be listed still gives true; false is kept for a folder that
    // could not be opened.
    if (!files) return true;
    // Another process may have removed a file already; that failure is ignored.
    for (const auto& name : policy.filesToDelete(std::move(*files), nowSec, justWritten))
        if (name != justWritten) opened->remove(name);
    return true;
}

int64_t localUtcOffsetSec(double dateSec)
{
    // Rounds down for dates before 1970 too: -0.5 becomes -1, where a plain cast would give 0. A
    // date that is not finite counts as 0.
    const std::time_t t = std::isfinite(dateSec) ? std::time_t(std::floor(dateSec)) : 0;
    std::tm local {};
    if (!::localtime_r(&t, &local)) return 0;
    // Positive east of Greenwich: two hours ahead of UTC gives 7200.
    return int64_t(local.tm_gmtoff);
}

std::vector<std::string> accountSensitiveWords()
{
    std::string login;
    std::string fullName;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; the buffer then starts at 16384 bytes.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again. From
    // 16384 bytes it can double six times, to 1 MiB, where the loop gives up and found stays null.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found) {
        if (found->pw_name) login = found->pw_name;
        if (found->pw_gecos) {
            fullName = found->pw_gecos;
            // Without a comma, find returns npos and the whole field is kept.
            fullName = fullName.substr(0, fullName.find(','));
        }
    } else if (const char* user = std::getenv("USER")) {
        login = user;  // no password entry (some containers): the session's own name
    }
    std::vector<std::string> words;
    if (!login.empty()) words.push_back(login);
    if (!fullName.empty()) words.push_back(fullName);
    return words;
}

}  // namespace varn::diagnostics
