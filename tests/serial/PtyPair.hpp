// A pseudo-terminal pair for serial transport tests: the transport opens the slave node
// by path, the test plays the rig on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace varn::testing {

class PtyPair {
public:
    PtyPair() { open(); }
    ~PtyPair() { closeMaster(); }

    // The far end goes away and a new one comes, as a board unplugged and plugged in again:
    // a fresh pair with a new slave node.
    bool reopen()
    {
        closeMaster();
        slavePath_.clear();
        open();
        return ok();
    }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    void closeMaster()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void write(const std::string& text) const
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // Everything the far end has sent so far (waits briefly for the first byte).
    std::string readAvailable(int firstByteTimeoutMs = 2000) const
    {
        std::string out;
        pollfd pfd{master_, POLLIN, 0};
        int timeout = firstByteTimeoutMs;
        char buffer[4096];
        while (::poll(&pfd, 1, timeout) > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
            timeout = 20;
        }
        return out;
    }

private:
    void open()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            // A raw line, as a board's USB-serial port: what the far end writes before the
            // transport opens is not echoed back to it.
            termios raw{};
            if (::tcgetattr(slave, &raw) == 0) {
                ::cfmakeraw(&raw);
                ::tcsetattr(slave, TCSANOW, &raw);
            }
            slavePath_ = name;
            ::close(slave);
        }
    }

    int master_ = -1;
    std::string slavePath_;
};

// Waits for a condition that a real thread makes true; false after a generous timeout.
inline bool waitUntil(const std::function<bool()>& condition, double timeoutSec = 5.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace varn::testing
