// Runs part of a test as an unprivileged user. CI runs the tests as root, whom no permission
// stops, so a folder the user may not search or a read-only settings folder would never fail
// there: `asUnprivilegedUser` runs its body in a forked child that, under root, first drops to
// the user and group 65534 ("nobody"). What the body returns comes back as text ("threw: ..."
// for an exception, "signal N" for a child that died of one, an abort included).
//
// Under another user the body runs as that user, who is stopped by the same modes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace varn::test {

inline constexpr uid_t kUnprivilegedId = 65534;

// Under root: the unprivileged user's id; otherwise this user's.
inline uid_t unprivilegedUid() { return ::geteuid() == 0 ? kUnprivilegedId : ::geteuid(); }
inline gid_t unprivilegedGid() { return ::geteuid() == 0 ? kUnprivilegedId : ::getegid(); }

// Makes `path` the unprivileged user's own (under root; it already is otherwise), mode `mode`.
inline void handToUnprivilegedUser(const std::filesystem::path& path, mode_t mode = 0700)
{
    if (::geteuid() == 0 && ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return;
    ::chmod(path.c_str(), mode);
}

inline std::string asUnprivilegedUser(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(channel[0]);
        std::string result;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                                 ::setuid(kUnprivilegedId) != 0)) {
            result = "could not drop privileges";
        } else {
            try {
                result = body();
            } catch (const std::exception& e) {
                result = std::string("threw: ") + e.what();
            }
        }
        for (size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) result.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return result;
}

}  // namespace varn::test
