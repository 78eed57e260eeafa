// The manager with a real delivery thread: learning and map edits on the main queue
// race deliveries on the service's thread; every event still arrives, in order.
#include "Varn/midi/MidiInputManager.hpp"
#include "core/base/SerialQueue.hpp"
#include "tests/midi/FakeMidiBackend.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace varn {
namespace {

using K = MidiAction::Kind;

TEST(MidiInputManagerThreads, DeliveriesRaceMainThreadEdits)
{
    SerialQueue main("test.midi.main");
    MemoryUserDefaults defaults;
    auto service = std::make_shared<test::FakeMidiService>();
    service->addSource(100, 1, "Grid");
    std::shared_ptr<MidiInputManager> manager;
    std::vector<MidiDispatch> received;
    main.sync([&] {
        manager = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(service), main, defaults);
        manager->open();
        manager->updateMap([](MidiMap& m) {
            m.bindings.emplace_back(K::trackToggle, MidiSourceID::cc(20), JogMode::automatic);
            return true;
        });
        manager->setOnAction([&](const MidiDispatch& d) { received.push_back(d); });
    });

    constexpr int kDeliveries = 2000;
    std::thread midiThread([&] {
        for (int i = 0; i < kDeliveries; ++i) service->deliver({{0xB0, 0x14, 0x7F}});
    });
    for (int i = 0; i < 200; ++i) {
        main.sync([&] {
            manager->updateMap([i](MidiMap& m) { return m.setJogStep(0.01 * (i % 10 + 1), K::trackToggle); });
        });
    }
    midiThread.join();
    main.sync([] {});  // every posted update has run

    main.sync([&] {
        EXPECT_EQ(received.size(), size_t(kDeliveries));
        for (const auto& d : received) EXPECT_EQ(d, MidiDispatch::trigger(K::trackToggle));
        manager.reset();
    });
    main.shutdown();
}

}  // namespace
}  // namespace varn
