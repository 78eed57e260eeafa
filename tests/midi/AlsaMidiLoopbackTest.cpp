// The ALSA backend against a live sequencer: a test client plays the controller and
// another one tries to drive us without being connected. Skipped where the machine
// has no sequencer (/dev/snd/seq).
#include "Varn/midi/AlsaMidiBackend.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "core/base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varn {
namespace {

using K = MidiAction::Kind;

// Owns one sequencer handle and one port. The constructor reports failure by leaving port
// negative, so check that before sending.
struct SeqClient {
    snd_seq_t* seq = nullptr;
    int port = -1;
    SeqClient(const char* name, unsigned caps)
    {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            // Keeps the destructor from closing a handle that was never opened.
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, name);
        port = snd_seq_create_simple_port(seq, name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~SeqClient()
    {
        if (seq) snd_seq_close(seq);
    }
    // A control change to our subscribers, or straight to `client`:`destPort` when given.
    int sendCC(uint8_t cc, uint8_t value, int client = -1, int destPort = 0)
    {
        // The event starts uninitialised, so it is cleared before the macros fill in their own
        // fields.
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        if (client < 0) snd_seq_ev_set_subs(&ev);
        else snd_seq_ev_set_dest(&ev, client, destPort);
        // Direct delivery skips the queues, and the direct output call below skips the client's
        // buffer, so nothing has to be drained.
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_controller(&ev, 0, cc, value);
        return snd_seq_event_output_direct(seq, &ev);
    }
};

int clientNamed(snd_seq_t* seq, const std::string& name)
{
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_malloc(&info);
    // The query looks for the next client above this number, so -1 makes client 0 the first
    // candidate. With no match the function returns -1.
    snd_seq_client_info_set_client(info, -1);
    int found = -1;
    while (found < 0 && snd_seq_query_next_client(seq, info) >= 0) {
        if (name == snd_seq_client_info_get_name(info)) found = snd_seq_client_info_get_client(info);
    }
    snd_seq_client_info_free(info);
    return found;
}

TEST(AlsaMidiLoopback, OnlyTheConnectedSourceDrivesTheManager)
{
    // Stands in for the main queue: the manager is created, used and released inside blocks run on
    // it.
    SerialQueue main("test.midi.main");
    MemoryUserDefaults defaults;
    std::shared_ptr<MidiInputManager> manager;
    bool available = false;
    main.sync([&] {
        manager = MidiInputManager::create(std::make_unique<AlsaMidiBackend>(), main, defaults);
        manager->open();
        available = manager->hasClient() && !manager->unavailableReason();
    });
    if (!available) {
        main.sync([&] { manager.reset(); });
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    }

    // Both clients get the same capabilities, so what sets them apart is that the manager selects
    // the first one.
    SeqClient controller("Varn Test Grid", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    SeqClient rogue("Varn Test Rogue", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    ASSERT_GE(controller.port, 0);
    ASSERT_GE(rogue.port, 0);

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<MidiDispatch> received;
    std::optional<int32_t> gridID;
    main.sync([&] {
        // The test clients were opened after the manager, so it has to look again before they can
        // be found.
        manager->rescan();
        for (const auto& d : manager->availableDevices()) {
            if (d.displayName.find("Varn Test Grid") != std::string::npos) gridID = d.uniqueID;
        }
        if (gridID) manager->selectDevice(gridID);
        manager->updateMap([](MidiMap& m) {
            return m.bind(K::trackToggle, MidiMessage::controlChange(0, 20, 127), JogMode::automatic);
        });
        manager->setOnAction([&](const MidiDispatch& d) {
            std::lock_guard lock(mutex);
            received.push_back(d);
            arrived.notify_all();
        });
    });
    ASSERT_TRUE(gridID);
    main.sync([&] { EXPECT_EQ(manager->activeDeviceID(), gridID); });

    // The predicate is checked before waiting, so a dispatch that came early still counts. After
    // ten seconds without enough of them the result is false.
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= n; });
    };
    ASSERT_GE(controller.sendCC(20, 127), 0);
    ASSERT_TRUE(waitFor(1));

    // The rogue client can neither subscribe to our port nor be heard writing to it.
    const int us = clientNamed(rogue.seq, MidiInputManager::clientName);
    ASSERT_GE(us, 0);
    EXPECT_LT(snd_seq_connect_to(rogue.seq, rogue.port, us, 0), 0);
    // The result is ignored because either a refused send or a dropped event will do. The
    // controller's next message acts as a marker: were this one heard, a third dispatch would turn
    // up.
    rogue.sendCC(20, 127, us, 0);
    ASSERT_GE(controller.sendCC(20, 100), 0);
    ASSERT_TRUE(waitFor(2));
    // An empty block on the serial queue returns after the work queued before it, so a surplus
    // dispatch already waiting there is counted.
    main.sync([] {});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received.size(), 2u);
    }
    // Releases the manager on its queue while the mutex and list captured by its callback still
    // exist.
    main.sync([&] { manager.reset(); });
}

}  // namespace
}  // namespace varn
