// A whole operator session (SessionHarness) over a pseudo-terminal whose far end runs the rig
// firmware (PtyRig), both ends stepped together: the lines the host wrote join the timeline
// as "wire: ..." (velocity lines only in the rig's record of what it received).
#pragma once

#include "tests/operator/SessionHarness.hpp"
#include "tests/support/PtyRig.hpp"

#include "Varn/serial/PosixSerialTransport.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace varn::testing {

class PtySession : public SessionHarness {
public:
    PtyRig rig;
    std::shared_ptr<PosixSerialTransport> port;

    PtySession()
    {
        parts.engineOptions.makePort = [this](const std::string& path, uint32_t baud) {
            port = std::make_shared<PosixSerialTransport>(path, baud);
            return port;
        };
        parts.engineOptions.deviceExists = [](const std::string&) { return true; };
        cameraFeeding = false;
    }

    // Both ends, one tick: the rig's replies reach the host's reader before the engine ticks;
    // the lines the host wrote join the timeline as "wire: ...".
    void stepBoth()
    {
        const bool open = port && port->isOpen();
        const uint64_t before = open ? port->totalBytesReceived() : 0;
        const size_t written = rig.step(kStep);
        if (open && written > 0)
            waitUntil([&] { return port->totalBytesReceived() >= before + written || !port->isOpen(); });
        step();
        for (size_t end; (end = rig.received.find('\n', seen_)) != std::string::npos; seen_ = end + 1) {
            const std::string line = rig.received.substr(seen_, end - seen_);
            if (line.rfind("V ", 0) != 0) timeline.push_back({elapsed(), "wire: " + line});
        }
    }

    // A session over the rig, the restored position kept at 2 s; played until 2.1 s.
    OperatorModel& sessionOnTheRig()
    {
        OperatorModel& m = buildSession();
        connection->selectTarget(RigConnectionTarget::serial(rig.pty.slavePath()));
        playBoth({{0, [&m] { m.start(); }}, {2, [&m] { m.keepRestoredPosition(); }}}, 2.1);
        return m;
    }

    void playBoth(std::vector<Action> actions, double until)
    {
        std::sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.t < b.t; });
        for (const Action& a : actions) {
            while (elapsed() < a.t - 1e-9) stepBoth();
            a.run();
        }
        while (elapsed() < until - 1e-9) stepBoth();
    }

private:
    size_t seen_ = 0;
};

}  // namespace varn::testing
