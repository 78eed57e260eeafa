/*
 * Checks the ALSA backend mostly through static functions that need no running sequencer. An
 * incoming event is first routed by its source address and type, and what counts as MIDI is then
 * turned into bytes for MidiParser; a source gets a stable number and a display name, and its
 * client and port are packed into one endpoint value. The last test instead puts a real backend
 * under a MidiInputManager and looks at the state left when the sequencer cannot be opened, so it
 * skips where one exists.
 */
#include "Varn/midi/AlsaMidiBackend.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/midi/MidiParser.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace varn {
namespace {

using Route = AlsaMidiBackend::Route;

// Everything but type and source stays zero. ALSA keeps client and port in single bytes, so both
// arguments must lie within 0 to 255.
snd_seq_event_t eventFrom(int client, int port, snd_seq_event_type_t type)
{
    snd_seq_event_t ev{};
    ev.type = type;
    ev.source.client = uint8_t(client);
    ev.source.port = uint8_t(port);
    return ev;
}

TEST(AlsaMidiBackend, OnlyTheConnectedSourceAndSystemAnnounceGetThrough)
{
    const uint32_t connected = AlsaMidiBackend::endpointFor(130, 0);
    struct Case {
        const char* name;
        int client;
        int port;
        snd_seq_event_type_t type;
        uint32_t connected;
        Route::Kind kind;
        // Compared just for notification routes, so the midi and drop rows can leave it out.
        int notification = 0;
    };
    // Source and type decide together: PORT_START from 131:0 is dropped, while the same type from
    // the system announce port gives notification 2. Starts give 2, exits 3 and a port change 1.
    // These rows pass 0 as the connected endpoint, so announcements must get through before any
    // source is chosen.
    const std::vector<Case> cases = {
        {"connected source", 130, 0, SND_SEQ_EVENT_CONTROLLER, connected, Route::Kind::midi},
        {"connected source sysex", 130, 0, SND_SEQ_EVENT_SYSEX, connected, Route::Kind::midi},
        {"other port of the same client", 130, 1, SND_SEQ_EVENT_NOTEON, connected, Route::Kind::drop},
        {"another client writing to our port", 131, 0, SND_SEQ_EVENT_NOTEON, connected, Route::Kind::drop},
        {"nothing connected", 130, 0, SND_SEQ_EVENT_NOTEON, 0, Route::Kind::drop},
        {"another client posing as an announcement", 131, 0, SND_SEQ_EVENT_PORT_START, connected, Route::Kind::drop},
        {"port start", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_PORT_START, 0,
         Route::Kind::notification, 2},
        {"client start", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_CLIENT_START, 0,
         Route::Kind::notification, 2},
        {"port exit", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_PORT_EXIT, 0,
         Route::Kind::notification, 3},
        {"client exit", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_CLIENT_EXIT, 0,
         Route::Kind::notification, 3},
        {"port change", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_PORT_CHANGE, 0,
         Route::Kind::notification, 1},
        {"our own subscription", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, SND_SEQ_EVENT_PORT_SUBSCRIBED, 0,
         Route::Kind::drop},
        {"system timer port", SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_TIMER, SND_SEQ_EVENT_PORT_START, 0,
         Route::Kind::drop},
    };
    for (const auto& c : cases) {
        const Route r = AlsaMidiBackend::route(eventFrom(c.client, c.port, c.type), c.connected);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        if (c.kind == Route::Kind::notification) {
            EXPECT_EQ(r.notification, c.notification) << c.name;
        }
    }
}

TEST(AlsaMidiBackend, SourceIdentityIsStableAndDistinct)
{
    const int32_t a = AlsaMidiBackend::sourceUniqueID("Grid", "Grid MIDI 1", 0);
    EXPECT_EQ(a, AlsaMidiBackend::sourceUniqueID("Grid", "Grid MIDI 1", 0));
    // The set merges equal numbers, so a size of 5 means no two collide. "GridG" with "rid MIDI 1"
    // joins to the same text as "Grid" with "Grid MIDI 1", so the hash has to mark where the
    // client name ends.
    std::set<int32_t> ids = {a,
                             AlsaMidiBackend::sourceUniqueID("Grid", "Grid MIDI 1", 1),
                             AlsaMidiBackend::sourceUniqueID("Grid", "Grid MIDI 2", 0),
                             AlsaMidiBackend::sourceUniqueID("GridG", "rid MIDI 1", 0),
                             AlsaMidiBackend::sourceUniqueID("Keys", "Keys MIDI 1", 0)};
    EXPECT_EQ(ids.size(), 5u);
    // FNV-1a of the empty name pair is fixed, so stored IDs survive a rebuild.
    EXPECT_EQ(uint32_t(AlsaMidiBackend::sourceUniqueID("", "", 0)), (2166136261u ^ 0x1fu) * 16777619u);

    // A port name that already carries the client name stands alone, otherwise the two are joined
    // with a space. An empty port name leaves the client name without a trailing space.
    EXPECT_EQ(AlsaMidiBackend::sourceDisplayName("Grid", "Grid MIDI 1"), "Grid MIDI 1");
    EXPECT_EQ(AlsaMidiBackend::sourceDisplayName("Intech Studio", "Port 0"), "Intech Studio Port 0");
    EXPECT_EQ(AlsaMidiBackend::sourceDisplayName("Keys", ""), "Keys");

    const uint32_t e = AlsaMidiBackend::endpointFor(129, 3);
    // Zero stands for "nothing connected" in routing, so a real address must not pack to it.
    EXPECT_NE(e, 0u);
    EXPECT_EQ(AlsaMidiBackend::endpointClient(e), 129);
    EXPECT_EQ(AlsaMidiBackend::endpointPort(e), 3);
}

TEST(AlsaMidiBackend, EventsBecomeBytesOurParserReads)
{
    snd_midi_event_t* decoder = nullptr;
    ASSERT_EQ(snd_midi_event_new(256, &decoder), 0);
    // Turns running status off. Otherwise the decoder would leave out a status byte equal to the
    // previous one, and the second controller event below would come out as two data bytes.
    snd_midi_event_no_status(decoder, 1);
    MidiParser parser;
    // An event that yields no bytes gives an empty list, which fails the comparison instead of
    // being dereferenced. The parser is kept between calls, so the events reach it as one stream.
    auto parse = [&](const snd_seq_event_t& ev) {
        auto bytes = AlsaMidiBackend::eventBytes(decoder, ev);
        return bytes ? parser.parse(*bytes) : std::vector<MidiMessage>{};
    };

    snd_seq_event_t ev{};
    snd_seq_ev_set_controller(&ev, 2, 16, 127);
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::controlChange(2, 16, 127)});
    snd_seq_ev_set_controller(&ev, 2, 16, 1);  // repeated status is written out again
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::controlChange(2, 16, 1)});
    // By MIDI convention a note-on with velocity 0 is a note-off, and the parser reports it that
    // way.
    snd_seq_ev_set_noteon(&ev, 9, 36, 0);
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::noteOff(9, 36, 0)});
    // ALSA centres pitch bend on 0, from -8192 to 8191, while the message holds the unsigned
    // 14-bit value. Adding 8192 takes -8192 to 0 and the centre to 8192.
    snd_seq_ev_set_pitchbend(&ev, 0, -8192);
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::pitchBend(0, 0)});
    snd_seq_ev_set_pitchbend(&ev, 0, 0);
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::pitchBend(0, 8192)});
    // Clears the channel and bend value left by the previous event, as a clock tick carries
    // neither.
    ev = {};
    ev.type = SND_SEQ_EVENT_CLOCK;
    EXPECT_EQ(parse(ev), std::vector<MidiMessage>{MidiMessage::systemRealTime(0xF8)});
    snd_midi_event_free(decoder);
}

TEST(AlsaMidiBackend, ManagerReportsWhenTheSequencerIsMissing)
{
    // The queue and the defaults are declared before the manager, so they are destroyed after it.
    ManualTaskQueue main;
    MemoryUserDefaults defaults;
    auto manager = MidiInputManager::create(std::make_unique<AlsaMidiBackend>(), main, defaults);
    manager->open();
    if (manager->hasClient()) {
        EXPECT_FALSE(manager->unavailableReason());
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    }
    ASSERT_TRUE(manager->unavailableReason());
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix and
    // leaves the rest of the reason free.
    EXPECT_EQ(manager->unavailableReason()->rfind("MIDI unavailable — cannot open the ALSA sequencer", 0), 0u)
        << *manager->unavailableReason();
    EXPECT_TRUE(manager->availableDevices().empty());
    EXPECT_FALSE(manager->activeDeviceID());
    manager->rescan();  // harmless without a client
    // No device is listed, so choosing an ID must not make it active.
    manager->selectDevice(12);
    EXPECT_FALSE(manager->activeDeviceID());
}

}  // namespace
}  // namespace varn
