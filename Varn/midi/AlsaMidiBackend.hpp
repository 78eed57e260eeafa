// The MIDI service on Linux: the ALSA sequencer. One sequencer client with one input
// port; the sources are the readable, exportable ports of other clients (not our own,
// not System, not the kernel's "Midi Through" loopback). Hot-plug comes through the
// System:Announce port. Received events are turned back into raw MIDI bytes and
// handed on as packets, so the parser sees the same stream a cable would carry.
//
// Who may talk to us: the input port offers no subscription to other clients
// (write capability without subscription rights, not exportable), so only this client
// can connect a source to it, and it connects only the source the manager chose.
// Events from any other sender (a client writing to our port directly) are dropped;
// the kernel stamps each event with the sending client, so this cannot be forged.
//
// Source unique IDs: ALSA client and port numbers change when a device is replugged,
// so a source is identified by a 32-bit FNV-1a hash of its client name and port name
// (and, for the second and later of several sources with the same names, its ordinal
// among them). The ID is stable across replugs and restarts. ALSA has no manufacturer
// property, so it is absent.
//
// Threads: the read and notification handlers run on the thread "midi.alsa.read"
// owned by this backend; every other call comes from the manager's thread. The
// sequencer handle is shared under `seqMutex_`.
#pragma once

#include "Varn/midi/MidiBackend.hpp"
#include "core/base/LockedCell.hpp"

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

namespace varn {

class AlsaMidiBackend final : public MidiBackend {
public:
    AlsaMidiBackend();
    ~AlsaMidiBackend() override;

    AlsaMidiBackend(const AlsaMidiBackend&) = delete;
    AlsaMidiBackend& operator=(const AlsaMidiBackend&) = delete;

    uint32_t createClient(const std::string& name, NotificationHandler notify) override;
    uint32_t createInputPort(uint32_t client, const std::string& name, ReadHandler read) override;
    int numberOfSources() override;
    uint32_t source(int index) override;
    std::optional<int32_t> uniqueID(uint32_t endpoint) override;
    std::optional<std::string> displayName(uint32_t endpoint) override;
    std::optional<std::string> name(uint32_t endpoint) override;
    std::optional<std::string> manufacturer(uint32_t endpoint) override;
    int connectSource(uint32_t port, uint32_t endpoint) override;
    void disconnectSource(uint32_t port, uint32_t endpoint) override;
    std::string lastError() const override;

    // ---- Pure helpers, public for tests ----
    static uint32_t endpointFor(int client, int port) { return (uint32_t(client) << 16) | uint32_t(port & 0xFFFF); }
    static int endpointClient(uint32_t endpoint) { return int(endpoint >> 16); }
    static int endpointPort(uint32_t endpoint) { return int(endpoint & 0xFFFF); }

    static int32_t sourceUniqueID(std::string_view clientName, std::string_view portName, int ordinal);
    // The port name when it already starts with the client name, else "client port".
    static std::string sourceDisplayName(std::string_view clientName, std::string_view portName);

    struct Route {
        enum class Kind { midi, notification, drop };
        Kind kind = Kind::drop;
        int notification = 0;  // MidiNotification value for Kind::notification
    };
    // What to do with one received event, given the connected source (0 for none).
    static Route route(const snd_seq_event_t& event, uint32_t connectedEndpoint);
    // The raw MIDI bytes of one event (a full status byte on every message when the
    // decoder is set to no running status); nullopt when it has none or needs more room.
    static std::optional<std::vector<uint8_t>> eventBytes(snd_midi_event_t* decoder, const snd_seq_event_t& event);

private:
    struct SourceEntry {
        uint32_t endpoint = 0;
        int32_t uniqueID = 0;
        std::string clientName;
        std::string portName;
    };

    void readLoop();
    void stopThread();

    mutable std::mutex seqMutex_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int clientId_ = -1;
    int portId_ = -1;
    NotificationHandler notify_;
    ReadHandler read_;
    std::atomic<uint32_t> connected_{0};
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;

    std::vector<SourceEntry> sources_;  // snapshot of the last numberOfSources()
    LockedCell<std::string> lastError_;
};

}  // namespace varn
