// The operating system's MIDI service as the MIDI input manager sees it: one client
// with a notification handler, one input port with a read handler, the list of sources
// and connecting one source to the port. AlsaMidiBackend speaks to the ALSA sequencer;
// FakeMidiBackend (tests) plays a service with scripted sources and deliveries.
//
// References are opaque non-zero numbers; 0 means none. The notification and read
// handlers are called on the backend's own thread, never on the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// One chunk of received bytes (at most 256 are read per packet).
struct MidiPacket {
    uint64_t timeStamp = 0;
    std::vector<uint8_t> data;
};
using MidiPacketList = std::vector<MidiPacket>;

// Service notifications that call for a rescan.
enum class MidiNotification : int {
    setupChanged = 1,
    objectAdded = 2,
    objectRemoved = 3,
};

class MidiBackend {
public:
    using NotificationHandler = std::function<void(int messageID)>;
    using ReadHandler = std::function<void(const MidiPacketList&)>;

    virtual ~MidiBackend() = default;

    // Returns the client reference, or 0 when the service cannot be reached; then
    // `lastError()` says why in a sentence for the operator.
    virtual uint32_t createClient(const std::string& name, NotificationHandler notify) = 0;
    virtual uint32_t createInputPort(uint32_t client, const std::string& name, ReadHandler read) = 0;

    virtual int numberOfSources() = 0;
    virtual uint32_t source(int index) = 0;
    virtual std::optional<int32_t> uniqueID(uint32_t endpoint) = 0;
    virtual std::optional<std::string> displayName(uint32_t endpoint) = 0;
    virtual std::optional<std::string> name(uint32_t endpoint) = 0;
    virtual std::optional<std::string> manufacturer(uint32_t endpoint) = 0;

    // Status 0 is success. Only a connected source's messages reach the read handler.
    virtual int connectSource(uint32_t port, uint32_t endpoint) = 0;
    virtual void disconnectSource(uint32_t port, uint32_t endpoint) = 0;

    // Why the service is unavailable; empty when nothing has failed.
    virtual std::string lastError() const = 0;
};

}  // namespace varn
