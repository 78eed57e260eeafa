// A SerialTransport for tests: records every line written while open and lets the
// test hand bytes to the receiver as if the rig had sent them.
#pragma once

#include "core/rig/SerialTransport.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::test {

class RecordingTransport : public SerialTransport {
public:
    void openPort() override
    {
        open = true;
        ++openCount;
    }
    void closePort() override { open = false; }
    bool isOpen() const override { return open; }
    void sendBytes(ByteView bytes) override
    {
        if (!open) return;
        written.emplace_back(bytes.begin(), bytes.end());
    }

    // Keeps what the close asked the far end to confirm, then closes.
    void closeConfirmed(CloseConfirmation c, std::function<void()> closed) override
    {
        confirmation = std::move(c);
        closeDrained(std::move(closed));
    }

    void deliver(std::string_view text)
    {
        if (onReceive) onReceive(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    bool open = false;
    int openCount = 0;
    std::vector<std::string> written;
    std::optional<CloseConfirmation> confirmation;
};

}  // namespace varn::test
