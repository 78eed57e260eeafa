// The byte pipe under the link client: a real serial port or the in-process
// firmware emulation look the same to SerialLinkClient through this interface.
//
// No lock: every transport is driven by the one thread that drives its link (the
// control engine's queue or the simulator's main thread). A transport that reads
// on a thread of its own buffers there and calls onReceive only from the driving
// thread.
#pragma once

#include "core/rig/Bytes.hpp"

#include <functional>
#include <string>
#include <utility>

namespace varn {

class SerialTransport {
public:
    using ReceiveHandler = std::function<void(ByteView)>;

    virtual ~SerialTransport() = default;

    // After it the transport delivers received bytes and accepts writes. A failure
    // leaves isOpen() false; callers need not check.
    virtual void openPort() = 0;
    // No further bytes are delivered; queued outgoing bytes may be dropped.
    virtual void closePort() = 0;
    // Closes once what was written has left (waiting a bounded time), then calls `closed`
    // (none: nothing to call), possibly on another thread. A transport with no output queue
    // of its own closes at once.
    virtual void closeDrained(std::function<void()> closed)
    {
        closePort();
        if (closed) closed();
    }

    // What the far end must have said before a close lets the line go: `heard` is handed
    // every batch of bytes received from the close on (on the thread that closes) and says
    // whether the far end has confirmed the last line written; `line` names that line for
    // the log when it has not.
    struct CloseConfirmation {
        std::string line;
        std::function<bool(ByteView received)> heard;
    };
    // The same as closeDrained, waiting first, within a short limit, until the far end
    // confirmed what was written last; past the limit the close goes on and says so in the
    // log. A transport whose far end cannot fall behind (the emulation) closes at once.
    virtual void closeConfirmed(CloseConfirmation confirmation, std::function<void()> closed)
    {
        (void)confirmation;
        closeDrained(std::move(closed));
    }
    // True while the pipe is usable.
    virtual bool isOpen() const = 0;
    // Writes the bytes in order; while closed they are dropped without a report.
    virtual void sendBytes(ByteView bytes) = 0;

    // Called with each batch of received bytes, in arrival order, on the thread that
    // drives the link. A batch may hold several lines or part of one. May be empty.
    ReceiveHandler onReceive;
};

}  // namespace varn
