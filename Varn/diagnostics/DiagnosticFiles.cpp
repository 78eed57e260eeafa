#include "Varn/diagnostics/DiagnosticFiles.hpp"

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

std::optional<std::vector<FlightFileInfo>> listFiles(const fs::path& folder,
                                                     const std::function<bool(std::string_view)>& accept)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<FlightFileInfo> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!accept(name)) continue;
        // Only regular files: a link named like one of ours must not lead anywhere else.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FlightFileInfo info;
        info.name = std::move(name);
        info.sizeBytes = st.st_size > 0 ? uint64_t(st.st_size) : 0;
        info.modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
        files.push_back(std::move(info));
    }
    return files;
}

void rotateFolder(const fs::path& folder, const std::function<bool(std::string_view)>& accept,
                  const FlightRotationPolicy& policy, std::string_view keep)
{
    auto files = listFiles(folder, [&](std::string_view name) { return name != keep && accept(name); });
    if (!files) return;
    for (const auto& name : policy.filesToDelete(std::move(*files))) {
        std::error_code ec;
        fs::remove(folder / name, ec);
    }
}

int64_t localUtcOffsetSec(double dateSec)
{
    const std::time_t t = std::isfinite(dateSec) ? std::time_t(std::floor(dateSec)) : 0;
    std::tm local {};
    if (!::localtime_r(&t, &local)) return 0;
    return int64_t(local.tm_gmtoff);
}

std::vector<std::string> accountSensitiveWords()
{
    std::string login;
    std::string fullName;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found) {
        if (found->pw_name) login = found->pw_name;
        if (found->pw_gecos) {
            fullName = found->pw_gecos;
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
