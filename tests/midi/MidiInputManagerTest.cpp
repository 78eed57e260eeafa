/*
 * Drives the input manager through a scripted MIDI service, a manual clock and a manual main
 * queue, so each hand-over between threads becomes a visible step. A test usually adds sources and
 * stored settings, makes and opens a manager, then plays notifications or packets. Those only
 * queue work, and nothing the manager publishes changes until the test runs the main queue. The
 * tests then compare the manager's state, the stored settings, the calls counted by the service
 * and the changes reported to observers.
 */
#include "Varn/midi/MidiInputManager.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "tests/midi/FakeMidiBackend.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

using K = MidiAction::Kind;
using M = MidiMessage;
using test::FakeMidiService;

// The service, settings and change list belong to the fixture and outlive any one manager, so a
// test can release a manager or make a second one over the same settings and still inspect what
// was left behind.
class MidiInputManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<MidiInputManager> make()
    {
        auto manager = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(service), main, defaults, clock);
        // Observing starts before open, so changes made while opening are counted as well.
        manager->addObserver([this](MidiInputManager::Change c) { changes.push_back(c); });
        return manager;
    }
    int count(MidiInputManager::Change c) const { return int(std::count(changes.begin(), changes.end(), c)); }

    // Declared before the queue, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse.
    ManualClock clock;
    ManualTaskQueue main{&clock};
    MemoryUserDefaults defaults;
    std::shared_ptr<FakeMidiService> service = std::make_shared<FakeMidiService>();
    std::vector<MidiInputManager::Change> changes;
};

TEST_F(MidiInputManagerTest, ChoosesSavedThenHintedThenFirstDevice)
{
    // Devices get ID position + 1 and endpoint 100 + position, so expected can be read straight
    // off the list.
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        std::optional<int64_t> saved;
        std::optional<int32_t> expected;  // ID = position + 1
    };
    // The order is saved ID, then the first device whose name matches any hint, then the first
    // device. In the second case the pad wins over the later GRID because devices are walked
    // before hints, and case does not matter. A saved 2^32 + 2 keeps only its low 32 bits and
    // selects ID 2.
    const std::vector<Case> cases = {
        {"grid hint", {"Bus One", "Studio GRID 2", "Fader Box"}, std::nullopt, 2},
        {"hints tried per device in order", {"Keys 49", "MY TEK PAD", "GRID"}, std::nullopt, 2},
        {"intech hint", {"Keys", "Intech PBF4"}, std::nullopt, 2},
        {"no hint: first", {"Keys 49", "Fader Box"}, std::nullopt, 1},
        {"saved wins over hints", {"Grid", "Keys"}, 2, 2},
        {"saved but unplugged: hints", {"Keys", "Grid"}, 77, 2},
        {"saved but unplugged, no hint: first", {"Keys", "Pads"}, 77, 1},
        {"saved stored as a wide integer is truncated to 32 bits", {"Keys", "Pads"}, (int64_t(1) << 32) + 2, 2},
        {"no devices", {}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // All cases share the service and the settings, so what the previous case left must be
        // cleared first.
        service->sources.clear();
        service->connected.reset();
        for (size_t i = 0; i < c.devices.size(); ++i)
            service->addSource(uint32_t(100 + i), int32_t(i + 1), c.devices[i]);
        if (c.saved) defaults.setInt(MidiInputManager::selectedDeviceKey, *c.saved);
        else defaults.remove(MidiInputManager::selectedDeviceKey);
        auto manager = make();
        manager->open();
        EXPECT_EQ(manager->chooseDevice(), c.expected) << c.name;
        EXPECT_EQ(manager->activeDeviceID(), c.expected) << c.name;
        EXPECT_EQ(service->connected.has_value(), c.expected.has_value()) << c.name;
        if (c.saved) {
            // Falling back to another device must not overwrite the saved choice, or an unplugged
            // controller would be forgotten before it returns.
            EXPECT_EQ(defaults.intValue(MidiInputManager::selectedDeviceKey), c.saved) << c.name;
        }
    }
}

TEST_F(MidiInputManagerTest, ListsSourcesWithFallbackNames)
{
    service->addSource(100, 1, "Grid", "Intech");
    // Without a unique ID the source can't be selected or saved, so it is left out of the list.
    // The next two lack a display name: one falls back to its plain name, the other to a fixed
    // text.
    service->sources.push_back({101, std::nullopt, "No ID", std::nullopt, std::nullopt});
    service->sources.push_back({102, 3, std::nullopt, "Plain", std::nullopt});
    service->sources.push_back({103, 4, std::nullopt, std::nullopt, std::nullopt});
    auto manager = make();
    manager->open();
    const std::vector<MidiDeviceInfo> expected = {
        {1, "Grid", "Intech"}, {3, "Plain", std::nullopt}, {4, "MIDI source", std::nullopt}};
    EXPECT_EQ(manager->availableDevices(), expected);
    EXPECT_EQ(manager->connectedDeviceNames(), std::vector<std::string>{"Grid"});
    // Opening reports one change for the whole list, not one per source.
    EXPECT_EQ(count(MidiInputManager::Change::availableDevices), 1);
    EXPECT_EQ(count(MidiInputManager::Change::activeDeviceID), 1);

    // A rescan that finds the same thing changes nothing and does not reconnect.
    const int connects = service->connectCalls;
    manager->rescan();
    EXPECT_EQ(service->connectCalls, connects);
    EXPECT_EQ(count(MidiInputManager::Change::availableDevices), 1);
}

TEST_F(MidiInputManagerTest, SelectingADeviceStoresTheChoice)
{
    service->addSource(100, 1, "Keys");
    service->addSource(101, 2, "Grid");
    auto manager = make();
    manager->open();
    // Nothing is saved yet, so the name hint picks the second source.
    EXPECT_EQ(manager->activeDeviceID(), 2);

    manager->selectDevice(1);
    EXPECT_EQ(defaults.intValue(MidiInputManager::selectedDeviceKey), 1);
    EXPECT_EQ(manager->activeDeviceID(), 1);
    // The choice is made by unique ID but the connection by endpoint: ID 1 is endpoint 100.
    EXPECT_EQ(service->connected, 100u);

    manager->selectDevice(std::nullopt);
    // Choosing none removes the key instead of storing a marker, so later it can't be told apart
    // from a choice that was not made.
    EXPECT_FALSE(defaults.contains(MidiInputManager::selectedDeviceKey));
    EXPECT_FALSE(manager->activeDeviceID());
    EXPECT_FALSE(service->connected);
    EXPECT_TRUE(manager->connectedDeviceNames().empty());

    // None is not stored: the next rescan connects the preferred source again.
    manager->rescan();
    EXPECT_EQ(manager->activeDeviceID(), 2);
    EXPECT_FALSE(defaults.contains(MidiInputManager::selectedDeviceKey));

    // A refused connection leaves no active device.
    service->refuse = {100};
    manager->selectDevice(1);
    EXPECT_FALSE(manager->activeDeviceID());
}

TEST_F(MidiInputManagerTest, FollowsHotPlug)
{
    service->addSource(100, 1, "Keys");
    // ID 5 is not present yet, so opening falls back to ID 1 while the saved 5 stays in the
    // settings.
    defaults.setInt(MidiInputManager::selectedDeviceKey, 5);
    auto manager = make();
    manager->open();
    EXPECT_EQ(manager->activeDeviceID(), 1);

    // The saved controller is plugged in: the notification rescans on the main thread.
    service->addSource(200, 5, "Grid");
    service->notify(int(MidiNotification::objectAdded));
    EXPECT_EQ(manager->activeDeviceID(), 1);  // nothing runs off the main thread
    main.runUntilIdle();
    EXPECT_EQ(manager->activeDeviceID(), 5);
    EXPECT_EQ(service->connected, 200u);

    // Unplugged: back to the other source.
    service->sources.erase(service->sources.begin() + 1);
    service->notify(int(MidiNotification::objectRemoved));
    main.runUntilIdle();
    EXPECT_EQ(manager->activeDeviceID(), 1);

    // Replugged under a new endpoint but the same ID: the connection follows it.
    service->addSource(201, 5, "Grid");
    // Both notifications are queued before the queue runs, so two rescans may follow each other;
    // the second must find nothing to change.
    service->notify(int(MidiNotification::setupChanged));
    service->notify(int(MidiNotification::objectAdded));  // repeats are harmless
    main.runUntilIdle();
    EXPECT_EQ(manager->activeDeviceID(), 5);
    EXPECT_EQ(service->connected, 201u);
    const int connects = service->connectCalls;

    // Other notifications are ignored; a notification after the manager is gone does nothing.
    service->notify(4);
    // The filter works before anything is posted, so an unrelated notification doesn't even wake
    // the main thread.
    EXPECT_EQ(main.pendingCount(), 0u);
    service->notify(int(MidiNotification::objectAdded));
    // The rescan is already queued when the manager is released, so the task must cope with its
    // owner being gone. The test's own reference keeps the service alive for the count.
    manager.reset();
    main.runUntilIdle();
    EXPECT_EQ(service->connectCalls, connects);
}

TEST_F(MidiInputManagerTest, ReportsUnavailableMidiAndKeepsWorking)
{
    service->failClient = true;
    service->addSource(100, 1, "Grid");
    // A stored map shows that loading settings doesn't depend on the MIDI client.
    MidiMap stored;
    stored.bindings.emplace_back(K::eStop, MidiSourceID::note(36), JogMode::automatic);
    defaults.setString(MidiInputManager::mapKey, *stored.encode());

    auto manager = make();
    // Creating a manager doesn't touch the service; the client is requested by open, so there is
    // no failure to report yet.
    EXPECT_FALSE(manager->unavailableReason());
    manager->open();
    EXPECT_EQ(manager->unavailableReason(), "MIDI unavailable — no sequencer");
    EXPECT_EQ(count(MidiInputManager::Change::unavailableReason), 1);
    EXPECT_FALSE(manager->hasClient());
    EXPECT_FALSE(manager->activeDeviceID());
    EXPECT_FALSE(service->connected);
    EXPECT_EQ(manager->map(), stored);

    // The rest of the manager still works: learning, map edits, device choice.
    manager->startLearn(K::trackToggle);
    EXPECT_EQ(manager->learningAction(), MidiAction(K::trackToggle));
    manager->cancelLearn();
    // The callback's return value tells the manager whether the map was changed. eStop is bound in
    // the stored map, so setting its step succeeds.
    manager->updateMap([](MidiMap& m) { return m.setJogStep(0.5, K::eStop); });
    EXPECT_EQ(manager->map().bindings[0].jogStep, 0.5);
    manager->selectDevice(1);
    // The choice is saved though nothing can be connected, and the successful open below then uses
    // it.
    EXPECT_EQ(defaults.intValue(MidiInputManager::selectedDeviceKey), 1);
    EXPECT_FALSE(manager->activeDeviceID());

    // Opening again retries; once the service is there the reason clears.
    service->failClient = false;
    manager->open();
    // One call failed and one succeeded; a client that failed must be requested again, not
    // remembered as failed.
    EXPECT_EQ(service->clientCalls, 2);
    EXPECT_FALSE(manager->unavailableReason());
    EXPECT_EQ(manager->activeDeviceID(), 1);

    // A failed port is reported too.
    auto portService = std::make_shared<FakeMidiService>();
    portService->failPort = true;
    auto second = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(portService), main, defaults, clock);
    second->open();
    EXPECT_TRUE(second->unavailableReason());
}

TEST_F(MidiInputManagerTest, DeliversEventsInOrderOnTheMainThread)
{
    MidiMap stored;
    // Controller 16 fires a trigger and 17 jogs in two's complement. Both are stored before the
    // manager is made, because it reads the map then.
    stored.bindings.emplace_back(K::trackToggle, MidiSourceID::cc(16), JogMode::automatic);
    stored.bindings.emplace_back(K::panRigJog, MidiSourceID::cc(17), JogMode::relativeTwosComplement);
    defaults.setString(MidiInputManager::mapKey, *stored.encode());
    service->addSource(100, 1, "Grid");
    auto manager = make();
    manager->open();

    std::vector<MidiDispatch> received;
    manager->setOnAction([&](const MidiDispatch& d) { received.push_back(d); });
    EXPECT_EQ(count(MidiInputManager::Change::onAction), 1);

    // A control change split across two packets is one message; running status carries
    // into the next delivery.
    service->deliver({{0xB0, 0x10}, {0x7F}});
    // There is no status byte, so 0xB0 still applies. Controller 17 gets 127, which is -1 detent,
    // then 2; with a step of 0.03125 these give -0.03125 and 0.0625.
    service->deliver({{0x11, 0x7F, 0x11, 0x02}});
    EXPECT_TRUE(received.empty());
    main.runUntilIdle();
    const std::vector<MidiDispatch> expected = {MidiDispatch::trigger(K::trackToggle),
                                                MidiDispatch::jog(K::panRigJog, -0.03125, -1),
                                                MidiDispatch::jog(K::panRigJog, 0.0625, 2)};
    EXPECT_EQ(received, expected);

    // With no handler, events are dropped after the monitor update.
    manager->setOnAction(nullptr);
    service->deliver({{0xB0, 0x10, 0x7F}});
    main.runUntilIdle();
    EXPECT_EQ(received.size(), 3u);
    clock.advance(1);
    main.advance(1);
    // Three messages from before and the one that had no handler: the log doesn't depend on
    // dispatch.
    EXPECT_EQ(manager->recentMessages().size(), 4u);
    EXPECT_EQ(manager->recentMessages().back().message, M::controlChange(0, 16, 127));
}

TEST_F(MidiInputManagerTest, ClockBytesLogNothingButStillUpdate)
{
    auto manager = make();
    manager->open();
    service->deliver({{0xF8, 0xF8, 0xF8}});
    // The update is posted once per delivery, not once per message.
    EXPECT_EQ(main.pendingCount(), 1u);
    service->deliver({{}});  // no bytes: no lock, no update
    EXPECT_EQ(main.pendingCount(), 1u);
    main.runUntilIdle();
    main.advance(1);
    EXPECT_TRUE(manager->recentMessages().empty());
}

TEST_F(MidiInputManagerTest, LearnsFromTheNextControlAndSavesTheMap)
{
    service->addSource(100, 1, "Grid");
    auto manager = make();
    manager->open();
    std::vector<MidiDispatch> received;
    manager->setOnAction([&](const MidiDispatch& d) { received.push_back(d); });
    // Controller 20 is bound first so that the learning delivery also contains a message with a
    // working binding. The callback's true makes the manager save the map.
    manager->updateMap([](MidiMap& m) {
        return m.bind(K::trackToggle, M::controlChange(0, 20, 0), JogMode::automatic);
    });
    const auto savedBefore = defaults.stringValue(MidiInputManager::mapKey);

    manager->startLearn(K::eStop);
    manager->startLearn(K::eStop);  // again: only replaces the action
    // The second call sets the same action, so observers see no change.
    EXPECT_EQ(count(MidiInputManager::Change::learningAction), 1);

    // Pitch bend is logged but binds nothing; the note-on binds; the control change after
    // it in the same delivery is dispatched normally.
    service->deliver({{0xE0, 0x00, 0x40, 0x99, 0x24, 0x50, 0xB0, 0x14, 0x7F}});
    EXPECT_EQ(manager->learningAction(), MidiAction(K::eStop));  // not yet on the main thread
    main.runUntilIdle();
    EXPECT_FALSE(manager->learningAction());
    EXPECT_EQ(manager->lastLearned(), M::noteOn(9, 36, 80));
    ASSERT_TRUE(manager->map().binding(K::eStop));
    EXPECT_EQ(manager->map().binding(K::eStop)->source, MidiSourceID::note(36));
    EXPECT_EQ(received, std::vector<MidiDispatch>{MidiDispatch::trigger(K::trackToggle)});
    EXPECT_NE(defaults.stringValue(MidiInputManager::mapKey), savedBefore);
    // The settings must hold the same map as the manager, so a restart brings back the learned
    // binding.
    EXPECT_EQ(MidiMap::decode(*defaults.stringValue(MidiInputManager::mapKey)), manager->map());

    // The learned note now triggers.
    service->deliver({{0x90, 0x24, 0x7F}});
    main.runUntilIdle();
    EXPECT_EQ(received.back(), MidiDispatch::trigger(K::eStop));

    // Cancelling clears the learn; the next message is dispatched, not bound.
    manager->startLearn(K::panRigJog);
    manager->cancelLearn();
    service->deliver({{0xB0, 0x15, 0x01}});
    main.runUntilIdle();
    EXPECT_FALSE(manager->map().hasBinding(K::panRigJog));
    // lastLearned still holds the earlier note, since cancelling and unbound messages leave it
    // alone.
    EXPECT_EQ(manager->lastLearned(), M::noteOn(9, 36, 80));
}

TEST_F(MidiInputManagerTest, MapEditsSaveOnlyWhenSomethingChanged)
{
    auto manager = make();
    // Nothing is bound, so setJogStep returns false and the manager writes nothing.
    manager->updateMap([](MidiMap& m) { return m.setJogStep(0.5, K::panRigJog); });
    EXPECT_FALSE(defaults.contains(MidiInputManager::mapKey));
    manager->updateMap([](MidiMap& m) {
        // There is nothing to unbind, but the callback returns true, and that alone decides
        // whether to save. Observers are told only if the new map differs from the old one, so the
        // empty map is written without a map change.
        m.unbind(K::eStop);
        return true;
    });
    EXPECT_EQ(defaults.stringValue(MidiInputManager::mapKey), std::string(R"({"bindings":[]})"));
    EXPECT_EQ(count(MidiInputManager::Change::map), 0);  // the published map did not change

    manager->updateMap([](MidiMap& m) { return m.bind(K::panRigJog, M::controlChange(0, 1, 1), JogMode::automatic); });
    EXPECT_EQ(count(MidiInputManager::Change::map), 1);
    manager->updateMap([](MidiMap& m) { return m.setJogStep(9, K::panRigJog); });
    // The step 9 is clamped to the upper limit for a rig jog before it is saved.
    EXPECT_EQ(manager->map().binding(K::panRigJog)->jogStep, 1.0);
    EXPECT_EQ(MidiMap::decode(*defaults.stringValue(MidiInputManager::mapKey)), manager->map());
}

TEST_F(MidiInputManagerTest, BadStoredMapStartsEmptyAndStaysUntilTheFirstSave)
{
    // This is valid JSON, but an action with two kinds is rejected, so it tests a decoding failure
    // and not a parsing one.
    const std::string bad = R"({"bindings":[{"action":{"panRigJog":{},"eStop":{}}}]})";
    defaults.setString(MidiInputManager::mapKey, bad);
    auto manager = make();
    manager->open();
    EXPECT_TRUE(manager->map().bindings.empty());
    // Reading must not overwrite what it can't decode; the text stays available until an edit or a
    // learn replaces it.
    EXPECT_EQ(defaults.stringValue(MidiInputManager::mapKey), bad);

    manager->startLearn(K::eStop);
    service->addSource(100, 1, "Grid");
    manager->rescan();
    service->deliver({{0x90, 0x24, 0x7F}});
    main.runUntilIdle();
    EXPECT_EQ(manager->map().bindings.size(), 1u);
    EXPECT_EQ(MidiMap::decode(*defaults.stringValue(MidiInputManager::mapKey)), manager->map());

    // A map stored as a JSON object (hand-edited settings) reads as well; other types do not.
    defaults.setValue(MidiInputManager::mapKey, *manager->map().toJson());
    EXPECT_EQ(make()->map(), manager->map());
    defaults.setValue(MidiInputManager::mapKey, 42);
    EXPECT_TRUE(make()->map().bindings.empty());
}

TEST_F(MidiInputManagerTest, MonitorPublishesAtMostTwelveTimesASecond)
{
    service->addSource(100, 1, "Grid");
    auto manager = make();
    manager->open();
    // The limit is measured from the last publication, so after a quiet period the first message
    // can appear at once instead of waiting for an interval to pass.
    clock.advance(10);  // a quiet period

    int flushes = 0;
    size_t lastSize = 0;
    size_t largestSeen = 0;
    // The manager is captured by reference: a copied shared pointer stored inside its own observer
    // would keep it alive for good.
    manager->addObserver([&](MidiInputManager::Change c) {
        if (c == MidiInputManager::Change::recentMessages)
            largestSeen = std::max(largestSeen, manager->recentMessages().size());
        if (c == MidiInputManager::Change::recentMessages && manager->recentMessages().size() != lastSize) {
            // Only growth counts as a flush, so a notification that leaves the size unchanged
            // doesn't spoil the count.
            if (manager->recentMessages().size() > lastSize) ++flushes;
            lastSize = manager->recentMessages().size();
        }
    });
    for (int i = 0; i < 100; ++i) {
        // i stays below 128, so it is a valid data byte, and as the controller number it
        // identifies each message later.
        service->deliver({{0xB0, uint8_t(i), 0x01}});
        main.advance(0.0005);  // 100 deliveries within 50 ms
        if (i == 0) {
            EXPECT_EQ(manager->recentMessages().size(), 1u);
        }
    }
    // 50 ms is less than one twelfth of a second, about 83 ms, so the other 99 messages are still
    // held back.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(manager->recentMessages().size(), 1u);

    main.advance(1.0 / 12.0);
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(largestSeen, 60u);  // observers never see the log above its cap
    ASSERT_EQ(manager->recentMessages().size(), 60u);
    // 100 messages with room for 60 drop the oldest 40, numbers 0 to 39.
    EXPECT_EQ(manager->recentMessages().front().message, M::controlChange(0, 40, 1));
    EXPECT_EQ(manager->recentMessages().back().message, M::controlChange(0, 99, 1));
    EXPECT_NE(manager->recentMessages().front().id, manager->recentMessages().back().id);
    EXPECT_EQ(manager->recentMessages().back().id.size(), 36u);
    // In the 36-character text form of a UUID, this position holds the version digit, 4 for a
    // random one.
    EXPECT_EQ(manager->recentMessages().back().id[14], '4');
    // With nothing left to publish, no timer may stay scheduled.
    EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(MidiInputManagerTest, UpdatesAfterTheManagerIsGoneDoNothing)
{
    service->addSource(100, 1, "Grid");
    auto manager = make();
    manager->open();
    int calls = 0;
    manager->setOnAction([&](const MidiDispatch&) { ++calls; });
    manager->updateMap([](MidiMap& m) { return m.bind(K::eStop, M::noteOn(0, 1, 1), JogMode::automatic); });
    // The handler is copied before the release, as a service thread could still be holding it. The
    // packet below matches the bound note, so a trigger would show up in calls if the handler
    // still reached the manager's state.
    auto read = service->read;
    manager.reset();
    MidiPacketList packets{{0, {0x90, 0x01, 0x7F}}};
    read(packets);  // the backend's handler may still fire while the manager is released
    main.advance(1);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace varn
