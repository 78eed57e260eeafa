/*
 * Keeps one input connection to the MIDI service and turns what arrives on it into log entries,
 * learned bindings and action events. Bytes come in on the backend's thread, where handlePackets
 * parses and dispatches them against SharedState under its lock; applyUpdate then runs on the main
 * queue, copies the results into the published fields and calls the action handler. The map, the
 * learning action and the last learned message therefore exist twice, and edits from the main
 * thread write the shared copy first and the published one second. Observers are notified with the
 * lock released, so they may call back into the manager. The client must exist before the port,
 * and the port before a source can be connected; open() keeps that order.
 */
#include "Varn/midi/MidiInputManager.hpp"

#include "core/base/Format.hpp"
#include "core/base/Log.hpp"

#include <algorithm>
#include <cctype>

namespace varn {

namespace {

const log::Logger& midiInputManagerLog()
{
    static const log::Logger instance("midi", "input");
    return instance;
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which plain char can give for bytes above 0x7F.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

// The handlers and delayed tasks depend on weak_from_this(), which only works once a shared_ptr
// owns the object. For the same reason the client is created in open() and not in the constructor,
// where the weak pointer would still be empty.
std::shared_ptr<MidiInputManager> MidiInputManager::create(std::unique_ptr<MidiBackend> backend, TaskQueue& main,
                                                           UserDefaults& defaults, const Clock& clock)
{
    return std::make_shared<MidiInputManager>(Passkey{}, std::move(backend), main, defaults, clock);
}

MidiInputManager::MidiInputManager(Passkey, std::unique_ptr<MidiBackend> backend, TaskQueue& main,
                                   UserDefaults& defaults, const Clock& clock)
    : backend_(std::move(backend)), main_(main), defaults_(defaults), clock_(clock),
      shared_(std::make_shared<SharedState>())
{
    // No lock is needed here: no handler has been registered yet, so no other thread can reach the
    // shared state. Both copies of the map start out equal.
    map_ = loadMap(defaults_);
    shared_->map = map_;
}

// Members are destroyed in reverse order of declaration, and backend_ is declared first, so
// without the explicit reset it would go last. Tasks still queued on the main queue hold only weak
// pointers and do nothing once the manager is gone.
MidiInputManager::~MidiInputManager()
{
    // Stop the backend's thread before anything its handlers reach goes away.
    backend_.reset();
}

// Accepts the map either as JSON text, the form saveMap writes, or as a JSON object. A missing or
// unreadable value gives a default-constructed map, so starting up never fails because of it.
MidiMap MidiInputManager::loadMap(const UserDefaults& defaults)
{
    auto stored = defaults.value(mapKey);
    if (!stored) return {};
    std::string error;
    std::optional<MidiMap> map;
    if (stored->is_string()) map = MidiMap::decode(stored->get<std::string>(), &error);
    else if (stored->is_object()) map = MidiMap::fromJson(*stored, &error);
    else error = "not JSON text";
    if (!map) {
        // The stored value stays as it is until the next save replaces it.
        midiInputManagerLog().notice("Stored MIDI map ignored — " + error);
        return {};
    }
    return *map;
}

// ---- Observation ---------------------------------------------------------------------

MidiInputManager::ObserverId MidiInputManager::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void MidiInputManager::removeObserver(ObserverId id) { observers_.remove(id); }

void MidiInputManager::notify(Change change) { observers_.notify(change); }

// Like the setters below, stores the value before notifying, so an observer that reads the field
// sees the new state, and stays silent when nothing changed. That lets rescan and applyUpdate call
// the setters freely.
void MidiInputManager::setAvailableDevices(std::vector<MidiDeviceInfo> devices)
{
    if (devices == availableDevices_) return;
    availableDevices_ = std::move(devices);
    notify(Change::availableDevices);
}

void MidiInputManager::setActiveDeviceID(std::optional<int32_t> id)
{
    if (id == activeDeviceID_) return;
    activeDeviceID_ = id;
    notify(Change::activeDeviceID);
}

// Replaces only the published copy. Callers bring a copy taken from the shared map under the lock,
// and saving is a separate step.
void MidiInputManager::setMap(const MidiMap& map)
{
    if (map == map_) return;
    map_ = map;
    notify(Change::map);
}

void MidiInputManager::setLearningAction(std::optional<MidiAction> action)
{
    if (action == learningAction_) return;
    learningAction_ = action;
    notify(Change::learningAction);
}

void MidiInputManager::setLastLearned(std::optional<MidiMessage> message)
{
    if (message == lastLearned_) return;
    lastLearned_ = message;
    notify(Change::lastLearned);
}

void MidiInputManager::setUnavailableReason(std::optional<std::string> reason)
{
    if (reason == unavailableReason_) return;
    unavailableReason_ = std::move(reason);
    notify(Change::unavailableReason);
}

// Takes the lock because stopAtOnce reads the handler on the backend's thread.
void MidiInputManager::setEmergencyStopHandler(std::function<void()> handler)
{
    std::lock_guard lock(shared_->stateLock);
    shared_->emergencyStopHandler = std::move(handler);
}

// Runs the handler at most once per delivery, however many stop triggers the delivery holds.
void MidiInputManager::stopAtOnce(SharedState& shared, const std::vector<MidiDispatch>& events)
{
    const auto isStop = [](const MidiDispatch& e) {
        return e.kind == MidiDispatch::Kind::trigger && e.action.kind == MidiAction::Kind::eStop;
    };
    if (std::none_of(events.begin(), events.end(), isStop)) return;
    // Copied under the lock and called outside it, so the handler can take the lock itself without
    // deadlock. A copy already taken can still run just after setEmergencyStopHandler has replaced
    // it, so whatever the handler captures must outlive such a call.
    std::function<void()> handler;
    {
        std::lock_guard lock(shared.stateLock);
        handler = shared.emergencyStopHandler;
    }
    if (handler) handler();
}

// Notifies on every call, since two std::function values cannot be compared for equality.
void MidiInputManager::setOnAction(ActionHandler handler)
{
    onAction_ = std::move(handler);
    notify(Change::onAction);
}

// ---- Opening ---------------------------------------------------------------------------

void MidiInputManager::open()
{
    // A client that could not be created leaves client_ at 0, so the next open() tries again. Once
    // it exists, open() only rescans.
    if (client_ == 0) {
        createClient();
        createInputPort();
    }
    rescan();
}

void MidiInputManager::createClient()
{
    // The handler runs on the backend's thread, so it holds a weak pointer and does not keep the
    // manager alive. The queue is captured by reference and must outlive the backend.
    std::weak_ptr<MidiInputManager> weak = weak_from_this();
    TaskQueue& main = main_;
    client_ = backend_->createClient(clientName, [weak, &main](int messageID) {
        handleNotification(weak, main, messageID);
    });
    if (client_ == 0) {
        std::string reason = backend_->lastError();
        if (reason.empty()) reason = "MIDI unavailable — the MIDI service could not be reached";
        // Compared before the setter below makes the two equal; repeated attempts that fail for
        // the same reason are logged once.
        if (reason != unavailableReason_) midiInputManagerLog().warning(reason);
        setUnavailableReason(reason);
    }
}

void MidiInputManager::createInputPort()
{
    // Without a client the reason set by createClient stays published.
    if (client_ == 0) return;
    // The shared state is held strongly, so parsing works without touching the manager, which is
    // reached only through the weak pointer in the posted task.
    std::weak_ptr<MidiInputManager> weak = weak_from_this();
    std::shared_ptr<SharedState> shared = shared_;
    TaskQueue& main = main_;
    const Clock& clock = clock_;
    inputPort_ = backend_->createInputPort(client_, inputPortName,
                                           [weak, shared, &main, &clock](const MidiPacketList& packets) {
                                               bool anyBytes = false;
                                               auto events = handlePackets(*shared, packets, clock, &anyBytes);
                                               // Tests for bytes and not for events: a delivery
                                               // that was only logged or learned from produces no
                                               // events but must still reach applyUpdate.
                                               if (!anyBytes) return;
                                               // Must come before the post, which moves the events
                                               // away and would make the stop wait for the main
                                               // queue.
                                               stopAtOnce(*shared, events);
                                               main.post([weak, events = std::move(events)] {
                                                   if (auto self = weak.lock()) self->applyUpdate(events);
                                               });
                                           });
    if (inputPort_ == 0) {
        std::string reason = backend_->lastError();
        if (reason.empty()) reason = "MIDI unavailable — the input port could not be created";
        if (reason != unavailableReason_) midiInputManagerLog().warning(reason);
        setUnavailableReason(reason);
    } else {
        setUnavailableReason(std::nullopt);
    }
}

// ---- Sources -----------------------------------------------------------------------------

void MidiInputManager::rescan()
{
    // The list is stored first because chooseDevice reads availableDevices_. This also runs on
    // each hot-plug notification, so a saved device that returns is picked again.
    setAvailableDevices(enumerateSources());
    connect(chooseDevice());
}

std::vector<MidiDeviceInfo> MidiInputManager::enumerateSources() const
{
    std::vector<MidiDeviceInfo> out;
    // Asked before source(i), because a backend may take its snapshot of the sources in this call,
    // as the ALSA one does.
    const int count = backend_->numberOfSources();
    for (int i = 0; i < count; ++i) {
        const uint32_t endpoint = backend_->source(i);
        auto id = backend_->uniqueID(endpoint);
        // A source without an ID could be neither saved nor found again by sourceEndpoint, so it
        // is not listed.
        if (!id) continue;
        MidiDeviceInfo info;
        info.uniqueID = *id;
        if (auto name = backend_->displayName(endpoint)) info.displayName = *name;
        else if (auto plain = backend_->name(endpoint)) info.displayName = *plain;
        else info.displayName = fallbackSourceName;
        info.manufacturer = backend_->manufacturer(endpoint);
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<int32_t> MidiInputManager::savedDeviceID() const
{
    auto stored = defaults_.intValue(selectedDeviceKey);
    if (!stored) return std::nullopt;
    // Keeps the low 32 bits, so an ID stored as signed or as unsigned reads back the same: both -1
    // and 4294967295 give -1.
    return int32_t(uint32_t(uint64_t(*stored)));
}

// Prefers the saved device, then the first whose name contains a hint, then the first in the list.
// A saved device that is absent is passed over but stays saved. With "Tek Pad" listed before
// "Grid", "Tek Pad" wins, because list order counts before hint order.
std::optional<int32_t> MidiInputManager::chooseDevice() const
{
    if (availableDevices_.empty()) return std::nullopt;
    if (auto saved = savedDeviceID()) {
        for (const auto& device : availableDevices_) {
            if (device.uniqueID == *saved) return saved;
        }
    }
    // Every hint is tried on one device before going on to the next.
    static const char* const hints[] = {"grid", "intech", "tek"};
    for (const auto& device : availableDevices_) {
        const std::string name = lowercase(device.displayName);
        for (const char* hint : hints) {
            if (name.find(hint) != std::string::npos) return device.uniqueID;
        }
    }
    return availableDevices_.front().uniqueID;
}

// The choice is saved even if the device is absent now. Passing nullopt forgets it and
// disconnects, but the next rescan chooses automatically again.
void MidiInputManager::selectDevice(std::optional<int32_t> uniqueID)
{
    if (uniqueID) defaults_.setInt(selectedDeviceKey, *uniqueID);
    else defaults_.remove(selectedDeviceKey);
    connect(uniqueID);
}

// Queries the backend afresh instead of using availableDevices_, since endpoints can change while
// the ID stays the same. Returns 0 when no source has the ID.
uint32_t MidiInputManager::sourceEndpoint(int32_t uniqueID) const
{
    const int count = backend_->numberOfSources();
    for (int i = 0; i < count; ++i) {
        const uint32_t endpoint = backend_->source(i);
        if (backend_->uniqueID(endpoint) == uniqueID) return endpoint;
    }
    return 0;
}

void MidiInputManager::connect(std::optional<int32_t> uniqueID)
{
    if (inputPort_ == 0) return;
    if (!uniqueID) {
        disconnect();
        return;
    }
    const uint32_t endpoint = sourceEndpoint(*uniqueID);
    // A source that was unplugged and plugged back in keeps its ID but comes back as a
    // new endpoint; only a connection to the current endpoint counts as already made.
    if (activeDeviceID_ == uniqueID && connectedEndpoint_ != 0 && endpoint == connectedEndpoint_) return;
    // The old source is released even when the new one is missing or refuses the connection; then
    // no device is active. On a switch, observers see the active ID become absent before the new
    // one appears.
    disconnect();
    if (endpoint != 0 && backend_->connectSource(inputPort_, endpoint) == 0) {
        connectedEndpoint_ = endpoint;
        setActiveDeviceID(uniqueID);
    }
}

void MidiInputManager::disconnect()
{
    if (connectedEndpoint_ != 0 && inputPort_ != 0) backend_->disconnectSource(inputPort_, connectedEndpoint_);
    connectedEndpoint_ = 0;
    setActiveDeviceID(std::nullopt);
}

std::vector<std::string> MidiInputManager::connectedDeviceNames() const
{
    if (!activeDeviceID_) return {};
    for (const auto& device : availableDevices_) {
        if (device.uniqueID == *activeDeviceID_) return {device.displayName};
    }
    return {};
}

// ---- Learning and map edits -------------------------------------------------------------

void MidiInputManager::startLearn(const MidiAction& action)
{
    {
        // The shared copy comes first, because applyUpdate publishes whatever it finds there.
        std::lock_guard lock(shared_->stateLock);
        shared_->learningAction = action;
    }
    setLearningAction(action);
}

void MidiInputManager::cancelLearn()
{
    {
        std::lock_guard lock(shared_->stateLock);
        shared_->learningAction.reset();
    }
    setLearningAction(std::nullopt);
}

void MidiInputManager::updateMap(const std::function<bool(MidiMap&)>& change)
{
    bool changed = false;
    MidiMap copy;
    {
        std::lock_guard lock(shared_->stateLock);
        // `change` runs while the lock is held, so it must stay short and must not call
        // startLearn, cancelLearn or updateMap: the mutex is not recursive and would deadlock.
        changed = change(shared_->map);
        copy = shared_->map;
    }
    // Published before saving, since saveMap encodes map_ and not the shared copy.
    setMap(copy);
    if (changed) saveMap();
}

void MidiInputManager::saveMap()
{
    auto text = map_.encode();
    if (!text) {
        midiInputManagerLog().notice("MIDI map not saved — it holds a jog step that is not a number");
        return;
    }
    defaults_.setString(mapKey, *text);
}

// ---- Receiving ---------------------------------------------------------------------------

void MidiInputManager::handleNotification(const std::weak_ptr<MidiInputManager>& weak, TaskQueue& main,
                                          int messageID)
{
    // Accepts the IDs 1 to 3, the range of MidiNotification, and ignores others. The rescan is
    // posted because this runs on the backend's thread.
    if (messageID < int(MidiNotification::setupChanged) || messageID > int(MidiNotification::objectRemoved)) return;
    main.postWeak<MidiInputManager>(weak, [](MidiInputManager& self) { self.rescan(); });
}

// Spreads two 64-bit random numbers over 16 bytes, highest byte first, then overwrites the version
// and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The generator is
// shared state, so the caller must hold the lock.
std::string MidiInputManager::makeUuid(std::mt19937_64& random)
{
    const uint64_t hi = random();
    const uint64_t lo = random();
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = uint8_t(hi >> (56 - 8 * i));
        b[8 + i] = uint8_t(lo >> (56 - 8 * i));
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::vector<MidiDispatch> MidiInputManager::handlePackets(SharedState& shared, const MidiPacketList& packets,
                                                          const Clock& clock, bool* anyBytes)
{
    // Packets are joined before parsing, each cut to packetByteLimit: a packet of 300 bytes
    // contributes its first 256.
    std::vector<uint8_t> bytes;
    for (const auto& packet : packets) {
        const size_t n = std::min(packet.data.size(), packetByteLimit);
        bytes.insert(bytes.end(), packet.data.begin(), packet.data.begin() + std::ptrdiff_t(n));
    }
    *anyBytes = !bytes.empty();
    if (bytes.empty()) return {};

    std::vector<MidiDispatch> events;
    const double now = clock.wallSec();
    std::lock_guard lock(shared.stateLock);
    for (const MidiMessage& message : shared.parser.parse(bytes)) {
        // Real-time messages are kept out of the log only; they still go on to learning or
        // dispatch. The log is capped so that it cannot grow without bound while the main thread
        // is busy, and the oldest entries go first.
        if (message.kind != MidiMessage::Kind::systemRealTime) {
            shared.pendingLog.push_back({makeUuid(shared.random), now, message});
            while (shared.pendingLog.size() > logCap) shared.pendingLog.pop_front();
        }
        // While learning, a message is not dispatched, whether or not it could be bound. If bind
        // refuses it, learning goes on with the next message; after a success, the rest of the
        // same delivery is dispatched through the new map.
        if (shared.learningAction) {
            if (shared.map.bind(*shared.learningAction, message, JogMode::automatic, std::nullopt, true)) {
                shared.lastLearned = message;
                shared.learningAction.reset();
                shared.mapDidChange = true;
            }
            continue;
        }
        auto produced = shared.map.dispatch(message);
        events.insert(events.end(), produced.begin(), produced.end());
    }
    return events;
}

void MidiInputManager::applyUpdate(const std::vector<MidiDispatch>& events)
{
    // Reads the state as it is now, not as it was when this delivery was parsed. If several
    // updates are queued, the first takes the changed map and clears the flag, so the map is
    // published and saved once.
    std::optional<MidiMap> copied;
    std::optional<MidiAction> learning;
    std::optional<MidiMessage> learned;
    {
        std::lock_guard lock(shared_->stateLock);
        if (shared_->mapDidChange) {
            copied = shared_->map;
            shared_->mapDidChange = false;
        }
        learning = shared_->learningAction;
        learned = shared_->lastLearned;
    }
    if (copied) setMap(*copied);
    setLearningAction(learning);
    setLastLearned(learned);
    if (copied) saveMap();

    for (const auto& event : events) {
        // Copied per event: the handler may replace or clear itself.
        if (ActionHandler handler = onAction_) handler(event);
    }

    // Limits log publishing to about 12 times a second. If the last flush was 0.03 s ago, the next
    // is scheduled about 0.053 s ahead, and the pending flag keeps further deliveries from
    // scheduling more.
    const double now = clock_.monotonicSec();
    const double since = now - monitorLastPublish_;
    if (since >= monitorFlushIntervalSec) {
        flushMonitor(now);
    } else if (!monitorFlushPending_) {
        monitorFlushPending_ = true;
        const double wait = std::max(0.0, monitorFlushIntervalSec - since);
        main_.postWeakAfter<MidiInputManager>(wait, weak_from_this(), [](MidiInputManager& self) {
            self.flushMonitor(self.clock_.monotonicSec());
        });
    }
}

void MidiInputManager::flushMonitor(double now)
{
    monitorFlushPending_ = false;
    monitorLastPublish_ = now;
    std::deque<MidiLogEntry> taken;
    {
        std::lock_guard lock(shared_->stateLock);
        // Swapping holds the lock only briefly, so the backend's thread hardly waits. The log
        // entries are copied and observers notified after it is released.
        taken.swap(shared_->pendingLog);
    }
    if (taken.empty()) return;
    recentMessages_.insert(recentMessages_.end(), taken.begin(), taken.end());
    // Trimmed before anyone looks: observers never see more than the cap, and a full log
    // keeps its count (the monitor scrolls only when the count changes).
    if (recentMessages_.size() > recentCap)
        recentMessages_.erase(recentMessages_.begin(), recentMessages_.end() - std::ptrdiff_t(recentCap));
    notify(Change::recentMessages);
}

}  // namespace varn
