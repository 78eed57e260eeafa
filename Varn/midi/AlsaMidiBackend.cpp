/*
 * Lists the ALSA sequencer ports that can send MIDI and delivers the events of the connected one
 * from a reader thread. The calls build on each other: createClient opens the sequencer,
 * createInputPort makes the port, decoder and wake-up pipe and starts the thread, and
 * connectSource then subscribes the port to a source. seqMutex_ serialises use of the sequencer
 * handle, and connected_ tells the reader whose events to accept. The lookups by index or endpoint
 * answer from the list built by the last numberOfSources call. Both handlers run on the reader
 * thread, outside the lock.
 */
#include "Varn/midi/AlsaMidiBackend.hpp"

#include "core/base/Format.hpp"
#include "core/base/Log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace varn {

namespace {

const log::Logger& alsaMidiBackendLog()
{
    static const log::Logger instance("midi", "alsa");
    return instance;
}

// The size of the decoder's buffer and of the array one event is decoded into; an event that needs
// more fails to decode and is dropped.
constexpr size_t kPacketBytes = 256;
// Bounds one pass of the reader, and with it the size of a packet list and the time the lock is
// held.
constexpr int kMaxEventsPerDelivery = 1024;

// The free function is part of the type, so the unique_ptr aliases below need no stored deleter
// and release ALSA's structures on every return path.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using ClientInfo = std::unique_ptr<snd_seq_client_info_t, Deleter<snd_seq_client_info_t, snd_seq_client_info_free>>;
using PortInfo = std::unique_ptr<snd_seq_port_info_t, Deleter<snd_seq_port_info_t, snd_seq_port_info_free>>;

// ALSA's own diagnostics go to our log instead of standard error.
void alsaErrorToLog(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    if (err != 0) text += std::string(" (") + snd_strerror(err) + ")";
    alsaMidiBackendLog().debug(format("ALSA %s:%d %s: ", file ? file : "?", line, function ? function : "?") + text);
}

}  // namespace

AlsaMidiBackend::AlsaMidiBackend()
{
    // The error handler belongs to the whole process, so it is set once however many backends are
    // made.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&alsaErrorToLog); });
}

AlsaMidiBackend::~AlsaMidiBackend()
{
    // The reader uses the decoder, the sequencer and the pipe, so it must have ended before they
    // are released.
    stopThread();
    if (decoder_) snd_midi_event_free(decoder_);
    if (seq_) snd_seq_close(seq_);
    for (int fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
    }
}

std::string AlsaMidiBackend::lastError() const
{
    return lastError_.get();
}

uint32_t AlsaMidiBackend::createClient(const std::string& name, NotificationHandler notify)
{
    std::lock_guard lock(seqMutex_);
    // A repeated call returns the existing client; its name and handler arguments are then
    // ignored.
    if (seq_) return uint32_t(clientId_);
    // Non-blocking mode lets the reader drain the queue while holding the lock: an empty queue
    // returns -EAGAIN instead of waiting.
    const int rc = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (rc < 0) {
        // A null handle is how the other methods recognise that the sequencer is not open.
        seq_ = nullptr;
        lastError_.set(std::string("MIDI unavailable — cannot open the ALSA sequencer /dev/snd/seq (") +
                       snd_strerror(rc) + ")");
        return 0;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    clientId_ = snd_seq_client_id(seq_);
    notify_ = std::move(notify);
    lastError_.set({});
    // Client numbers of applications start at 128, so the reference is never 0.
    return uint32_t(clientId_);
}

// Returns the ALSA port number plus one, because port 0 is valid while 0 here means failure. A
// repeated call returns the existing port and ignores its new arguments. A step that fails undoes
// the ones before it and leaves portId_ unset, so the call can be tried again.
uint32_t AlsaMidiBackend::createInputPort(uint32_t client, const std::string& name, ReadHandler read)
{
    std::lock_guard lock(seqMutex_);
    if (!seq_ || client == 0) return 0;
    if (portId_ >= 0) return uint32_t(portId_) + 1;

    auto fail = [this](const std::string& what, int rc) -> uint32_t {
        lastError_.set("MIDI unavailable — " + what + " (" + snd_strerror(rc) + ")");
        return 0;
    };
    // Writable, but neither subscribable nor exportable: no other client can connect
    // anything to this port; only this client connects the chosen source to it.
    const unsigned caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
    const int port = snd_seq_create_simple_port(seq_, name.c_str(), caps,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return fail("cannot create the ALSA input port", port);
    if (int rc = snd_midi_event_new(kPacketBytes, &decoder_); rc < 0) {
        snd_seq_delete_simple_port(seq_, port);
        decoder_ = nullptr;
        return fail("cannot create the MIDI event decoder", rc);
    }
    // Every decoded message carries its status byte; the parser still copes with both.
    snd_midi_event_no_status(decoder_, 1);
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Saved at once, since the clean-up calls may change errno. It is negated below because
        // snd_strerror expects negative codes.
        const int err = errno;
        snd_seq_delete_simple_port(seq_, port);
        snd_midi_event_free(decoder_);
        decoder_ = nullptr;
        return fail("cannot create the reader's wake-up pipe", -err);
    }
    // Announcements only serve hot-plugging, so a failure here is logged and the port still works
    // without them.
    if (int rc = snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE); rc < 0) {
        alsaMidiBackendLog().warning(std::string("MIDI hot-plug unavailable — cannot follow System:Announce (") + snd_strerror(rc) +
                         "); use Rescan after plugging in a controller");
    }
    // Both members are set before the thread starts. The thread's first step takes seqMutex_, held
    // here, so it touches the sequencer only after this method has finished.
    portId_ = port;
    read_ = std::move(read);
    thread_ = std::thread([this] { readLoop(); });
    // Linux limits thread names to 15 characters; a longer one would be refused.
    pthread_setname_np(thread_.native_handle(), "midi.alsa.read");
    return uint32_t(portId_) + 1;
}

// Does nothing if the reader was never started. Otherwise the byte makes the pipe readable, which
// ends the poll that waits without a timeout, and join waits until the loop has returned. It must
// not run on the reader thread, which cannot join itself.
void AlsaMidiBackend::stopThread()
{
    if (!thread_.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wakePipe_[1], &byte, 1);
    thread_.join();
}

// Rebuilds the whole list, so earlier indexes no longer hold afterwards. Returns 0 with an empty
// list when the sequencer is not open or memory runs out.
int AlsaMidiBackend::numberOfSources()
{
    sources_.clear();
    std::lock_guard lock(seqMutex_);
    if (!seq_) return 0;

    snd_seq_client_info_t* rawClient = nullptr;
    snd_seq_port_info_t* rawPort = nullptr;
    if (snd_seq_client_info_malloc(&rawClient) < 0) return 0;
    ClientInfo cinfo(rawClient);
    if (snd_seq_port_info_malloc(&rawPort) < 0) return 0;
    PortInfo pinfo(rawPort);

    // Counts how often a pair of client and port name has come up in this pass, so that equal
    // names still get different IDs.
    std::map<std::pair<std::string, std::string>, int> seen;
    // The query looks for the next higher number, so -1 makes it begin with client 0; the ports
    // below are started the same way.
    snd_seq_client_info_set_client(cinfo.get(), -1);
    while (snd_seq_query_next_client(seq_, cinfo.get()) >= 0) {
        const int client = snd_seq_client_info_get_client(cinfo.get());
        // The System client sends announcements rather than music, and our own client must not be
        // offered as its own source.
        if (client == SND_SEQ_CLIENT_SYSTEM || client == clientId_) continue;
        const std::string clientName = snd_seq_client_info_get_name(cinfo.get());
        // The kernel's loopback forwards whatever any local program writes into it; it is
        // not a controller, and listening to it would let any program drive the rig.
        if (snd_seq_client_info_get_type(cinfo.get()) == SND_SEQ_KERNEL_CLIENT && clientName == "Midi Through")
            continue;
        snd_seq_port_info_set_client(pinfo.get(), client);
        snd_seq_port_info_set_port(pinfo.get(), -1);
        while (snd_seq_query_next_port(seq_, pinfo.get()) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(pinfo.get());
            const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            // Both bits are needed: the port must be readable and must also allow subscriptions,
            // which is how connectSource attaches to it.
            if ((caps & readable) != readable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            SourceEntry entry;
            entry.endpoint = endpointFor(client, snd_seq_port_info_get_port(pinfo.get()));
            entry.clientName = clientName;
            entry.portName = snd_seq_port_info_get_name(pinfo.get());
            // The old count is used before it is raised: two identical controllers get ordinals 0
            // and 1, in the order ALSA lists them.
            const int ordinal = seen[{entry.clientName, entry.portName}]++;
            entry.uniqueID = sourceUniqueID(entry.clientName, entry.portName, ordinal);
            sources_.push_back(std::move(entry));
        }
    }
    return int(sources_.size());
}

// An index outside the list gives 0, which connectSource refuses as an endpoint.
uint32_t AlsaMidiBackend::source(int index)
{
    if (index < 0 || size_t(index) >= sources_.size()) return 0;
    return sources_[size_t(index)].endpoint;
}

std::optional<int32_t> AlsaMidiBackend::uniqueID(uint32_t endpoint)
{
    for (const auto& s : sources_) {
        if (s.endpoint == endpoint) return s.uniqueID;
    }
    return std::nullopt;
}

std::optional<std::string> AlsaMidiBackend::displayName(uint32_t endpoint)
{
    for (const auto& s : sources_) {
        if (s.endpoint == endpoint) {
            // When both names are empty the caller gets none rather than an empty text.
            if (s.clientName.empty() && s.portName.empty()) return std::nullopt;
            return sourceDisplayName(s.clientName, s.portName);
        }
    }
    return std::nullopt;
}

std::optional<std::string> AlsaMidiBackend::name(uint32_t endpoint)
{
    for (const auto& s : sources_) {
        if (s.endpoint == endpoint && !s.portName.empty()) return s.portName;
    }
    return std::nullopt;
}

std::optional<std::string> AlsaMidiBackend::manufacturer(uint32_t /*endpoint*/)
{
    return std::nullopt;
}

int AlsaMidiBackend::connectSource(uint32_t port, uint32_t endpoint)
{
    std::lock_guard lock(seqMutex_);
    // Undoes the plus one of createInputPort: port 1 stands for ALSA port 0. Anything but our own
    // port is refused.
    if (!seq_ || port == 0 || int(port) - 1 != portId_ || endpoint == 0) return -EINVAL;
    // Allowed before the subscription exists, so the first events are not dropped.
    connected_.store(endpoint);
    const int rc = snd_seq_connect_from(seq_, portId_, endpointClient(endpoint), endpointPort(endpoint));
    if (rc < 0) {
        // Without a subscription no endpoint may stay accepted, so the mark is taken back.
        connected_.store(0);
        alsaMidiBackendLog().notice(std::string("MIDI source not connected (") + snd_strerror(rc) + ")");
        return rc;
    }
    return 0;
}

void AlsaMidiBackend::disconnectSource(uint32_t port, uint32_t endpoint)
{
    std::lock_guard lock(seqMutex_);
    uint32_t expected = endpoint;
    // Clears the mark only if it still names this endpoint, so a late disconnect of an old source
    // does not silence one connected since. Doing it under the lock means that the reader's next
    // pass already ignores events of this source still in the queue.
    connected_.compare_exchange_strong(expected, 0);
    if (!seq_ || port == 0 || int(port) - 1 != portId_ || endpoint == 0) return;
    snd_seq_disconnect_from(seq_, portId_, endpointClient(endpoint), endpointPort(endpoint));
}

// A 32-bit FNV-1a hash of the names. Client numbers can change when a device is plugged in again,
// so they are left out and the ID stays the same as long as the names and the ordinal do. Changing
// the mixing would change the ID of every source.
int32_t AlsaMidiBackend::sourceUniqueID(std::string_view clientName, std::string_view portName, int ordinal)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view text) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 16777619u;
        }
    };
    mix(clientName);
    // The separator keeps the boundary between the names: "ab" with "c" and "a" with "bc" would
    // otherwise hash alike.
    mix(std::string_view("\x1f", 1));
    mix(portName);
    // The first source of a name pair gets no suffix, so its ID does not depend on whether a twin
    // is listed after it.
    if (ordinal > 0) {
        mix(std::string_view("\x1f", 1));
        mix(std::to_string(ordinal));
    }
    return int32_t(h);
}

std::string AlsaMidiBackend::sourceDisplayName(std::string_view clientName, std::string_view portName)
{
    if (portName.empty()) return std::string(clientName);
    // Avoids saying the client name twice: "Pads" with "Pads MIDI 1" gives "Pads MIDI 1", while
    // "Synth" with "Port 1" gives "Synth Port 1".
    if (clientName.empty() || portName.substr(0, clientName.size()) == clientName) return std::string(portName);
    return std::string(clientName) + " " + std::string(portName);
}

// Sorts one event into notification, MIDI or the default Route, which readLoop passes over. System
// events are decided first, because they count whether or not a source is connected.
AlsaMidiBackend::Route AlsaMidiBackend::route(const snd_seq_event_t& ev, uint32_t connectedEndpoint)
{
    Route out;
    if (ev.source.client == SND_SEQ_CLIENT_SYSTEM) {
        if (ev.source.port != SND_SEQ_PORT_SYSTEM_ANNOUNCE) return out;
        switch (ev.type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_PORT_START:
            return {Route::Kind::notification, int(MidiNotification::objectAdded)};
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_PORT_EXIT:
            return {Route::Kind::notification, int(MidiNotification::objectRemoved)};
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_CHANGE:
            return {Route::Kind::notification, int(MidiNotification::setupChanged)};
        default:
            // Subscription changes (our own connects among them) need no rescan.
            return out;
        }
    }
    if (connectedEndpoint == 0 || endpointFor(ev.source.client, ev.source.port) != connectedEndpoint) return out;
    // Of the events that carry data of variable length, only system exclusive is let through to
    // the decoder.
    if (snd_seq_ev_is_variable_type(&ev) && ev.type != SND_SEQ_EVENT_SYSEX) return out;
    out.kind = Route::Kind::midi;
    return out;
}

std::optional<std::vector<uint8_t>> AlsaMidiBackend::eventBytes(snd_midi_event_t* decoder, const snd_seq_event_t& event)
{
    // Sized for the largest packet, then cut to what was decoded: a note-on for key 60 at velocity
    // 100 on the first channel becomes the three bytes 90 3C 64 (hex).
    std::vector<uint8_t> bytes(kPacketBytes);
    const long n = snd_midi_event_decode(decoder, bytes.data(), long(bytes.size()), &event);
    if (n <= 0) {
        // Resets the decoder so that a failed event leaves no state behind for the next one.
        snd_midi_event_reset_decode(decoder);
        return std::nullopt;
    }
    bytes.resize(size_t(n));
    return bytes;
}

void AlsaMidiBackend::readLoop()
{
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(seqMutex_);
        const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
        // Slot 0 is for the wake-up pipe and the sequencer's descriptors follow from slot 1, hence
        // the plus one here and below.
        fds.resize(size_t(n) + 1);
        snd_seq_poll_descriptors(seq_, fds.data() + 1, unsigned(n), POLLIN);
    }
    fds[0] = {wakePipe_[0], POLLIN, 0};

    for (;;) {
        for (auto& fd : fds) fd.revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            // A signal interrupted the wait, which is no error.
            if (errno == EINTR) continue;
            alsaMidiBackendLog().error(std::string("MIDI reader stopped — poll failed (") + std::strerror(errno) + ")");
            return;
        }
        // Checked before any input is read, so a stop request wins over waiting MIDI.
        if (fds[0].revents) return;

        MidiPacketList packets;
        std::vector<int> notifications;
        {
            std::lock_guard lock(seqMutex_);
            // Read once under the lock that connectSource and disconnectSource also take, so the
            // accepted source cannot change within a pass.
            const uint32_t connected = connected_.load();
            for (int count = 0; count < kMaxEventsPerDelivery; ++count) {
                snd_seq_event_t* ev = nullptr;
                const int rc = snd_seq_event_input(seq_, &ev);
                // ALSA reports with this code that its input queue overflowed; what arrives
                // afterwards can still be read, so the loop goes on.
                if (rc == -ENOSPC) {
                    alsaMidiBackendLog().warning("MIDI input overrun — some messages were lost");
                    continue;
                }
                if (rc < 0 || !ev) break;  // -EAGAIN: drained
                const Route r = route(*ev, connected);
                if (r.kind == Route::Kind::notification) {
                    notifications.push_back(r.notification);
                } else if (r.kind == Route::Kind::midi) {
                    if (auto bytes = eventBytes(decoder_, *ev)) packets.push_back({0, std::move(*bytes)});
                }
            }
        }
        // The handlers are called after the lock is released, so they may call back into methods
        // that take seqMutex_ without a deadlock. All packets of a pass go out before its
        // notifications, even when a notification arrived first.
        if (!packets.empty() && read_) read_(packets);
        for (int id : notifications) {
            if (notify_) notify_(id);
        }
    }
}

}  // namespace varn
