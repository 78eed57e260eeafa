// Shared helpers of the export tests: a scratch home tree, running the kelvo binary in
// it, and reading zip archives.
#pragma once

#include "tests/export/StagedKelvo.hpp"

#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace varn::exporttest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Waits for `condition` with a generous limit; false when it never held.
template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A private folder tree standing in for the user's home and XDG folders.
class ScratchHome {
public:
    ScratchHome()
    {
        std::string pattern = (fs::temp_directory_path() / "kelvo-export-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char* sub : {"home/Desktop", "config", "data", "cache", "tmp"}) fs::create_directories(root_ / sub);
    }
    ~ScratchHome()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path config() const { return root_ / "config"; }
    fs::path data() const { return root_ / "data"; }
    fs::path tmp() const { return root_ / "tmp"; }

    // The process environment with the folders pointing here and no display.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const
    {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        vars.erase("DISPLAY");
        vars.erase("WAYLAND_DISPLAY");
        vars.erase("QT_QPA_PLATFORM");  // the export must not need any display
        vars["HOME"] = home().string();
        vars["XDG_CONFIG_HOME"] = config().string();
        vars["XDG_DATA_HOME"] = data().string();
        vars["XDG_CACHE_HOME"] = (root_ / "cache").string();
        vars["TMPDIR"] = tmp().string();
        for (const auto& [k, v] : extra) vars[k] = v;
        std::vector<std::string> out;
        for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
        return out;
    }

private:
    fs::path root_;
};

struct ProcessResult {
    int exitStatus = -1;  // -1: did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};

// Starts kelvo with `args`; stdout and stderr go to files beside the scratch tree.
class KelvoProcess {
public:
    // `launcher` (an absolute program path and its arguments) starts kelvo when given, with
    // kelvo's path and `args` after its own arguments. With `unprivileged`, its copy of kelvo
    // runs, as the user and group 65534 when the test runs as root (tests/support/Unprivileged.hpp).
    // A kelvo that cannot be started at all ends with status 127 and says so on standard error.
    KelvoProcess(const ScratchHome& scratch, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extraEnv = {}, const fs::path& cwd = {},
                 const std::vector<std::string>& launcher = {}, const StagedKelvo* unprivileged = nullptr)
        : outPath_(scratch.root() / "stdout.txt"), errPath_(scratch.root() / "stderr.txt")
    {
        std::map<std::string, std::string> variables;
        if (unprivileged) variables = unprivileged->environment();
        for (const auto& [k, v] : extraEnv) variables[k] = v;
        const std::vector<std::string> env = scratch.environment(variables);
        std::vector<std::string> argv = launcher;
        argv.push_back(unprivileged ? unprivileged->program().string() : VARN_KELVO_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvPtrs;
        for (auto& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
        argvPtrs.push_back(nullptr);
        std::vector<char*> envPtrs;
        for (auto& e : env) envPtrs.push_back(const_cast<char*>(e.c_str()));
        envPtrs.push_back(nullptr);
        const bool drop = unprivileged && ::geteuid() == 0;
        // Only calls that are safe between fork and exec in a process with threads.
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
        ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
        char message[] = "the test could not start the program: execve failed, errno 000\n";
        char* digit = message + sizeof message - 3;  // the last of the three
        for (int error = errno, i = 0; i < 3; ++i, --digit, error /= 10) *digit = char('0' + error % 10);
        [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }
    ~KelvoProcess()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string currentErr() const { return readFile(errPath_); }

    // True once the process has ended; wait() then reports how.
    bool hasEnded()
    {
        if (pid_ > 0 && !waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
        return pid_ <= 0 || waited_;
    }

    // Waits until standard error holds `text`; false at once when the process ends without it.
    bool waitForErr(const std::string& text)
    {
        const auto holds = [&] { return currentErr().find(text) != std::string::npos; };
        return waitFor([&] { return holds() || hasEnded(); }) && holds();
    }

    ProcessResult wait()
    {
        ProcessResult result;
        if (pid_ <= 0 || (!waited_ && ::waitpid(pid_, &status_, 0) != pid_)) return result;
        waited_ = true;
        if (WIFEXITED(status_)) result.exitStatus = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
        result.out = readFile(outPath_);
        result.err = readFile(errPath_);
        return result;
    }

private:
    fs::path outPath_;
    fs::path errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool waited_ = false;
};

inline ProcessResult runKelvo(const ScratchHome& scratch, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& extraEnv = {}, const fs::path& cwd = {},
                              const std::vector<std::string>& launcher = {}, const StagedKelvo* unprivileged = nullptr)
{
    KelvoProcess process(scratch, args, extraEnv, cwd, launcher, unprivileged);
    return process.wait();
}

// Every entry of a zip: name -> contents (folders with empty contents, names ending "/").
inline std::map<std::string, std::string> readZip(const fs::path& path)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0) continue;
        std::string contents;
        if (stat.size > 0) {
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            if (file) {
                contents.resize(stat.size);
                const zip_int64_t n = zip_fread(file, contents.data(), stat.size);
                contents.resize(n > 0 ? size_t(n) : 0);
                zip_fclose(file);
            }
        }
        entries[stat.name] = std::move(contents);
    }
    zip_close(archive);
    return entries;
}

}  // namespace varn::exporttest
