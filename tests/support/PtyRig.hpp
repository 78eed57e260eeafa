// The far end of a serial line for the tests of every host that drives a real rig over a
// port: the operator's control engine and the tuning simulator.
#pragma once

#include "core/rig/MockArduinoFirmware.hpp"
#include "tests/serial/PtyPair.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace varn::testing {

// A velocity line's sequence number, nothing for another line; `nonZero` says whether it asks
// for motion.
inline std::optional<std::int64_t> velocitySeq(const std::string& line, bool* nonZero)
{
    if (line.rfind("V ", 0) != 0) return std::nullopt;
    std::istringstream in(line.substr(2));
    std::int64_t pan = 0, tilt = 0, seq = 0;
    in >> pan >> tilt >> seq;
    *nonZero = pan != 0 || tilt != 0;
    return seq;
}

// The rig at the far end of the pseudo-terminal. It reads what the host wrote, advances its
// firmware by the tick and, while answering, writes its replies back. It can misbehave as
// boards and cables do: reboot (silent while it boots, deaf to what arrives meanwhile), hang
// up and be plugged in again under the same device name, stall (neither reading nor
// answering; what the host writes waits in the line), fall behind in its reading while it
// keeps reporting, drop its output, or never send status.
class PtyRig {
public:
    PtyRig()
    {
        reboot(0, 0);
        char dir[] = "/tmp/varn-rig-XXXXXX";
        if (::mkdtemp(dir)) {
            linkDir_ = dir;
            devicePath_ = linkDir_ + "/ttyACM0";
            pointDeviceAtSlave();
        }
    }
    ~PtyRig()
    {
        if (!devicePath_.empty()) ::unlink(devicePath_.c_str());
        if (!linkDir_.empty()) ::rmdir(linkDir_.c_str());
    }

    PtyRig(const PtyRig&) = delete;
    PtyRig& operator=(const PtyRig&) = delete;

    // A fresh firmware at the given pose, as after a power cycle.
    void reboot(double panDeg, double tiltDeg)
    {
        firmware = std::make_unique<MockArduinoFirmware>(800, 1564.44, /*watchdogTimeout*/ 0.5, /*statusHz*/ 50,
                                                         /*useChecksum*/ true, /*homeTiltRate*/ 5,
                                                         /*physicalMaxAccel*/ 2000, /*tiltLimit*/ 20, panDeg, tiltDeg);
    }
    // The board resets: a fresh firmware at its origin that hears and says nothing for bootSec.
    void rebootAndBoot(double bootSec)
    {
        reboot(0, 0);
        bootRemainingSec_ = bootSec;
        pendingLine_.clear();
    }
    bool booting() const { return bootRemainingSec_ > 0; }

    // The cable is pulled: the host's port hangs up.
    void hangUp() { pty.closeMaster(); }
    // Plugged in again: a new slave node under the same device name.
    void replug()
    {
        pty.reopen();
        pendingLine_.clear();
        lastCloseAt_ = received.size();  // a new node not yet opened is no close
        pointDeviceAtSlave();
    }

    // A device name that stays the same across an unplug and a replug (a link to the slave).
    const std::string& devicePath() const { return devicePath_; }

    // From here on, lines handed to the firmware count as received after the rig came back.
    void markCameBack() { cameBack = fed.size(); }

    // Returns the bytes written back.
    size_t step(double dt)
    {
        if (frozen) return 0;
        if (!deaf) readLine();
        if (booting()) {
            bootRemainingSec_ -= dt;
            return 0;
        }
        for (size_t end; (end = pendingLine_.find('\n')) != std::string::npos;) {
            const std::string line = pendingLine_.substr(0, end + 1);
            pendingLine_.erase(0, end + 1);
            fed.push_back(line.substr(0, line.find_first_of("*\r\n")));
            if (ignoreVelocity && line.rfind("V ", 0) == 0) continue;
            firmware->receive(ByteView(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        }
        firmware->tick(dt);
        const Bytes out = firmware->drainOutbox();
        if (!answering || pty.master() < 0) return 0;
        pty.write(std::string(out.begin(), out.end()));
        return out.size();
    }

    // The host tells that it has just closed its end (a close it may follow at once with a new
    // open, which the line alone would not show): what it wrote before is taken in now (a
    // stalled board reads it when it comes back).
    void hostClosed()
    {
        readLine();
        noteClose();
    }

    // For each close of the port by the host, the last velocity line the far end had received
    // before it (empty when there was none).
    std::vector<std::string> lastVelocityBeforeEachClose() const
    {
        std::vector<std::string> lines;
        for (const size_t close : closes) {
            const size_t v = received.rfind("\nV ", close);
            lines.push_back(v == std::string::npos ? std::string()
                                                   : received.substr(v + 1, received.find('\n', v + 1) - v - 1));
        }
        return lines;
    }

    int countLines(const std::string& prefix) const
    {
        int n = 0;
        size_t at = 0;
        while (at < received.size()) {
            const size_t end = received.find('\n', at);
            const std::string line = received.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind(prefix, 0) == 0) ++n;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return n;
    }

    PtyPair pty;
    std::unique_ptr<MockArduinoFirmware> firmware;
    bool answering = true;        // false: the board acts on what it reads, its replies are lost
    bool frozen = false;          // true: the board neither reads nor runs nor answers
    bool deaf = false;            // true: the board runs and reports but reads nothing yet
    bool ignoreVelocity = false;  // the rig reports but its motors do not follow
    std::string received;         // every byte the far end read, in order
    std::vector<std::string> fed;  // every line handed to the firmware, without checksum or line end
    size_t cameBack = 0;           // index into fed of the first line after the rig came back
    std::vector<size_t> closes;    // offsets into received at which the host closed its end

private:
    void pointDeviceAtSlave()
    {
        if (devicePath_.empty()) return;
        ::unlink(devicePath_.c_str());
        if (!pty.ok()) return;
        // A link that cannot be made shows as a port that cannot be opened.
        [[maybe_unused]] const int made = ::symlink(pty.slavePath().c_str(), devicePath_.c_str());
    }

    // Takes in what the host wrote; notes a close the line shows.
    void readLine()
    {
        char buffer[4096];
        while (pty.master() >= 0) {
            pollfd pfd{pty.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0) break;
            if (!(pfd.revents & POLLIN)) {
                if (pfd.revents & POLLHUP) noteClose();
                break;
            }
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
            if (!booting()) pendingLine_.append(buffer, size_t(n));
        }
    }
    // Remembers where in the wire log the host closed its end, once per close.
    void noteClose()
    {
        if (received.size() <= lastCloseAt_) return;
        closes.push_back(received.size());
        lastCloseAt_ = received.size();
    }

    std::string pendingLine_;
    double bootRemainingSec_ = 0;
    size_t lastCloseAt_ = 0;
    std::string linkDir_;
    std::string devicePath_;
};

}  // namespace varn::testing
