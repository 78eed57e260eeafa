/*
 * Writes a short text report when a fatal signal arrives, then hands the signal back to its
 * default action. `install` does the work that may allocate or fail: it fills the global folder
 * and version texts, loads the unwinder, sets up the alternate stack and registers the handler
 * last. When a signal comes, `handleFatalSignal` reads those globals, has `openReport` create the
 * file, and formats the head in a `Text` on the stack. The globals must therefore be complete
 * before the first handler is registered.
 */
#include "Varn/diagnostics/CrashReportWriter.hpp"

#include "Varn/base/OwnFolder.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "VarnDiagnosticsCore/CivilTime.hpp"
#include "core/base/Folders.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace varn::CrashReportWriter {

namespace {

// The signals `install` registers for. A signal added here also needs a case in `signalName`, or
// the report calls it just "signal".
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Must hold the handler's whole call chain, including two `Text` buffers of 1 KB each, the array
// of frame addresses and what the unwinder itself uses.
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;

// Prepared by install(); read-only in the handler.
char gFolder[PATH_MAX];
char gVersion[128];
// Set once and never cleared, so one process writes at most one report. The type is one that a
// signal handler may read and write.
volatile sig_atomic_t gHandling = 0;

// A fixed buffer with append operations that never allocate.
struct Text {
    // Text beyond 1023 characters is cut off silently; the last byte is kept for the terminator.
    char data[1024];
    size_t size = 0;

    // Terminates the text after each call, so `data` can go straight to `open` as a path.
    void add(const char* s)
    {
        while (*s && size < sizeof(data) - 1) data[size++] = *s++;
        data[size] = '\0';
    }
    void add(char c)
    {
        const char s[2] = {c, '\0'};
        add(s);
    }
    // Collects the digits from the lowest up, pads with zeros to `minDigits` and then adds them in
    // reverse. The value 7 with two digits gives "07". The loop body runs at least once, so 0
    // gives "0". 24 places are enough for the 20 digits of the largest 64-bit value.
    void number(uint64_t value, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 24);
        while (n < minDigits && n < 24) digits[n++] = '0';
        while (n > 0) add(digits[--n]);
    }
    void signedNumber(int64_t value)
    {
        if (value < 0) {
            add('-');
            // Negating the smallest 64-bit value directly would overflow, so 1 is added first and
            // given back after the conversion. For -6 this is -(-5) + 1 = 6.
            number(uint64_t(-(value + 1)) + 1);
        } else {
            number(uint64_t(value));
        }
    }
    void hex(uintptr_t value)
    {
        add("0x");
        // Two digits per byte hold any address in full; a null address comes out as "0x0".
        char digits[2 * sizeof(uintptr_t)];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value > 0 && n < int(sizeof(digits)));
        while (n > 0) add(digits[--n]);
    }
};

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Goes on after a partial write and retries when a signal interrupts it. Any other error ends the
// writing quietly, since the handler has nobody to report it to.
void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

int openReport(const CivilTime& t, pid_t pid)
{
    // A name that is already taken gets "-1" to "-9" added, for up to ten tries in all. Any other
    // error returns at once, because another name would not help.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Text path;
        path.add(gFolder);
        path.add("/kelvo-");
        path.number(uint64_t(t.year), 4);
        path.number(uint64_t(t.month), 2);
        path.number(uint64_t(t.day), 2);
        path.add('-');
        // Fixed widths keep the names sortable by time: 7:05:09 becomes "070509".
        path.number(uint64_t(t.hour), 2);
        path.number(uint64_t(t.minute), 2);
        path.number(uint64_t(t.second), 2);
        path.add('-');
        path.number(uint64_t(pid));
        if (attempt > 0) {
            path.add('-');
            path.number(uint64_t(attempt));
        }
        path.add(".crash");
        // O_EXCL makes `open` fail on an existing name, so an earlier report is not overwritten;
        // mode 0600 keeps the report to the user.
        const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void handleFatalSignal(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    // A second fatal signal, for example from a fault while the report is being written, skips the
    // report and goes straight to the default action.
    if (gHandling == 0) {
        gHandling = 1;
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const CivilTime t = civilTimeFromSeconds(int64_t(now.tv_sec));
        const pid_t pid = ::getpid();
        const int fd = openReport(t, pid);
        if (fd >= 0) {
            Text head;
            head.add("Kelvo crash report\n");
            head.add("Signal: ");
            head.number(uint64_t(sig));
            head.add(" (");
            head.add(signalName(sig));
            head.add(")\n");
            if (info) {
                head.add("Code: ");
                head.signedNumber(info->si_code);
                head.add("\nAddress: ");
                head.hex(reinterpret_cast<uintptr_t>(info->si_addr));
                head.add('\n');
            }
            head.add("Time: ");
            head.number(uint64_t(t.year), 4);
            head.add('-');
            head.number(uint64_t(t.month), 2);
            head.add('-');
            head.number(uint64_t(t.day), 2);
            head.add('T');
            head.number(uint64_t(t.hour), 2);
            head.add(':');
            head.number(uint64_t(t.minute), 2);
            head.add(':');
            head.number(uint64_t(t.second), 2);
            head.add("Z\nVersion: ");
            head.add(gVersion);
            head.add("\nProcess: ");
            head.number(uint64_t(pid));
            head.add("\n\nBacktrace:\n");
            // The head is written before the backtrace is taken, so it is already in the file if
            // unwinding a damaged stack fails.
            writeAll(fd, head.data, head.size);
            void* frames[kMaxFrames];
            const int count = ::backtrace(frames, kMaxFrames);
            ::backtrace_symbols_fd(frames, count, fd);
            ::fsync(fd);
            ::close(fd);
        }
    }
    // Let the signal do what it would have done without us.
    errno = savedErrno;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::filesystem::path defaultFolder() { return folders::varnDataDir() / "crashreports"; }

bool install(const std::filesystem::path& folder, std::string* error)
{
    // Reports never go through a folder of ours that is a link to somewhere else.
    if (!files::ensureOwnFolder(folder, error)) return false;
    std::error_code ec;
    // The handler may run after the working directory has changed, so a relative folder is
    // resolved now.
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) {
        if (error) *error = "cannot use the crash folder " + folder.string() + ": " + ec.message();
        return false;
    }
    const std::string path = absolute.string();
    if (path.size() + 64 >= sizeof(gFolder)) {
        if (error) *error = "The crash folder path is too long";
        return false;
    }
    // Copies the terminator too. On a repeated call this is what moves later reports to the new
    // folder.
    std::memcpy(gFolder, path.c_str(), path.size() + 1);
    const std::string version = FlightRecorder::appVersion();
    // Longer versions are cut to 127 characters. The last byte is not written here and stays zero
    // from static initialisation, so the text is always terminated.
    std::strncpy(gVersion, version.c_str(), sizeof(gVersion) - 1);

    // backtrace() loads its unwinder on first use; do that now, not inside the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // A stack of its own, so a stack overflow can still be reported.
    static char* altStack = nullptr;
    // Allocated on the first call only and kept for the life of the process, because the system
    // holds on to the pointer. `sigaltstack` applies to the calling thread.
    if (!altStack) {
        altStack = new char[kAltStackBytes];
        stack_t stack {};
        stack.ss_sp = altStack;
        stack.ss_size = kAltStackBytes;
        ::sigaltstack(&stack, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = &handleFatalSignal;
    // SA_SIGINFO passes the code and address that the report prints; SA_ONSTACK makes the handler
    // run on the alternate stack where the thread has one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // No further signals are blocked while the handler runs, so a different fatal signal can
    // interrupt it; `gHandling` deals with that case.
    sigemptyset(&action.sa_mask);
    for (const int sig : kFatalSignals) {
        if (::sigaction(sig, &action, nullptr) != 0) {
            if (error) *error = std::string("Could not install the crash handler: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace varn::CrashReportWriter
