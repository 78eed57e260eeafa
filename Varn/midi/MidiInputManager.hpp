// The application's one connection to the MIDI service: lists the sources, picks and
// connects one, parses what it sends, runs it through the binding map or learns from
// it, and hands the resulting events to the action handler (the operator model during
// a session). Keeps the monitor log, persists the map ("operator.midi.map") and the
// chosen source ("operator.midi.selectedUniqueID"), and follows hot-plugging.
//
// Threads: the manager is confined to the main thread (`main`); its published fields
// notify observers there. The backend calls the read and notification handlers on its
// own thread; they touch only `SharedState` under its lock and reach the manager by
// posting weak tasks to `main`. Create it with `create` (it must be held by shared_ptr).
#pragma once

#include "Varn/midi/MidiBackend.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/midi/MidiMap.hpp"
#include "core/midi/MidiParser.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace varn {

struct MidiDeviceInfo {
    int32_t uniqueID = 0;
    std::string displayName;
    std::optional<std::string> manufacturer;
    bool operator==(const MidiDeviceInfo&) const = default;
};

struct MidiLogEntry {
    std::string id;       // a fresh random UUID per entry
    double time = 0;      // wall clock, seconds since 1970, when parsed
    MidiMessage message;
    bool operator==(const MidiLogEntry&) const = default;
};

class MidiInputManager : public std::enable_shared_from_this<MidiInputManager> {
    struct Passkey {};

public:
    static constexpr const char* clientName = "Kelvo.MIDIClient";
    static constexpr const char* inputPortName = "Kelvo.Input";
    static constexpr const char* mapKey = "operator.midi.map";
    static constexpr const char* selectedDeviceKey = "operator.midi.selectedUniqueID";
    static constexpr const char* fallbackSourceName = "MIDI source";
    static constexpr size_t packetByteLimit = 256;
    static constexpr size_t recentCap = 60;
    static constexpr size_t logCap = 60;
    static constexpr double monitorFlushIntervalSec = 1.0 / 12.0;

    // What changed, for observers.
    enum class Change {
        availableDevices,
        activeDeviceID,
        recentMessages,
        map,
        learningAction,
        lastLearned,
        onAction,
        unavailableReason,
    };
    using Observer = std::function<void(Change)>;
    using ObserverId = uint64_t;
    using ActionHandler = std::function<void(const MidiDispatch&)>;

    // `clock` gives the monotonic time of the monitor throttle and the wall time of log
    // entries; `main`, `defaults` and `clock` must outlive the manager.
    static std::shared_ptr<MidiInputManager> create(std::unique_ptr<MidiBackend> backend, TaskQueue& main,
                                                    UserDefaults& defaults, const Clock& clock = SystemClock::shared());
    MidiInputManager(Passkey, std::unique_ptr<MidiBackend> backend, TaskQueue& main, UserDefaults& defaults,
                     const Clock& clock);
    ~MidiInputManager();

    MidiInputManager(const MidiInputManager&) = delete;
    MidiInputManager& operator=(const MidiInputManager&) = delete;

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Published state.
    const std::vector<MidiDeviceInfo>& availableDevices() const { return availableDevices_; }
    std::optional<int32_t> activeDeviceID() const { return activeDeviceID_; }
    const std::deque<MidiLogEntry>& recentMessages() const { return recentMessages_; }
    const MidiMap& map() const { return map_; }
    std::optional<MidiAction> learningAction() const { return learningAction_; }
    std::optional<MidiMessage> lastLearned() const { return lastLearned_; }
    // Why MIDI is unavailable (no sequencer, no permission); absent once client and port exist.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

    // Receives the dispatch events on the main thread, once per event, in arrival order.
    void setOnAction(ActionHandler handler);
    bool hasOnAction() const { return bool(onAction_); }
    // Called on the MIDI thread, before the main thread hears of the delivery, once per
    // emergency-stop trigger in it: the stop must not wait behind the main thread's work.
    // The action handler still receives the event afterwards. Set from the main thread.
    void setEmergencyStopHandler(std::function<void()> handler);

    // Opening MIDI: what the shell runs when the root view is shown (creates client and
    // port while no client exists, then rescans).
    void open();
    void createClient();
    void createInputPort();
    bool hasClient() const { return client_ != 0; }

    void rescan();
    std::vector<MidiDeviceInfo> enumerateSources() const;
    std::optional<int32_t> chooseDevice() const;
    std::optional<int32_t> savedDeviceID() const;
    void selectDevice(std::optional<int32_t> uniqueID);
    void connect(std::optional<int32_t> uniqueID);
    void disconnect();
    std::vector<std::string> connectedDeviceNames() const;

    void startLearn(const MidiAction& action);
    void cancelLearn();
    // The only way to edit the map; `change` returns false when it changed nothing, and
    // then the map is not saved.
    void updateMap(const std::function<bool(MidiMap&)>& change);
    void saveMap();

private:
    struct SharedState {
        std::mutex stateLock;
        MidiParser parser;
        MidiMap map;
        std::optional<MidiAction> learningAction;
        std::optional<MidiMessage> lastLearned;
        bool mapDidChange = false;
        std::deque<MidiLogEntry> pendingLog;
        std::mt19937_64 random{std::random_device{}()};
        std::function<void()> emergencyStopHandler;
    };

    static void handleNotification(const std::weak_ptr<MidiInputManager>& weak, TaskQueue& main, int messageID);
    // On the backend's thread: parse, log, learn or dispatch one delivery.
    static std::vector<MidiDispatch> handlePackets(SharedState& shared, const MidiPacketList& packets,
                                                   const Clock& clock, bool* anyBytes);
    static std::string makeUuid(std::mt19937_64& random);
    // On the backend's thread: the emergency-stop handler, when the delivery holds a stop.
    static void stopAtOnce(SharedState& shared, const std::vector<MidiDispatch>& events);

    void applyUpdate(const std::vector<MidiDispatch>& events);
    void flushMonitor(double now);
    uint32_t sourceEndpoint(int32_t uniqueID) const;
    static MidiMap loadMap(const UserDefaults& defaults);

    void notify(Change change);
    void setAvailableDevices(std::vector<MidiDeviceInfo> devices);
    void setActiveDeviceID(std::optional<int32_t> id);
    void setMap(const MidiMap& map);
    void setLearningAction(std::optional<MidiAction> action);
    void setLastLearned(std::optional<MidiMessage> message);
    void setUnavailableReason(std::optional<std::string> reason);

    std::unique_ptr<MidiBackend> backend_;
    TaskQueue& main_;
    UserDefaults& defaults_;
    const Clock& clock_;

    std::vector<MidiDeviceInfo> availableDevices_;
    std::optional<int32_t> activeDeviceID_;
    std::deque<MidiLogEntry> recentMessages_;
    double monitorLastPublish_ = 0;
    bool monitorFlushPending_ = false;
    MidiMap map_;
    std::optional<MidiAction> learningAction_;
    std::optional<MidiMessage> lastLearned_;
    std::optional<std::string> unavailableReason_;
    ActionHandler onAction_;

    uint32_t client_ = 0;
    uint32_t inputPort_ = 0;
    uint32_t connectedEndpoint_ = 0;

    std::shared_ptr<SharedState> shared_;

    ObserverList<Change> observers_;
};

}  // namespace varn
