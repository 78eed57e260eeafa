// Hands the operator model's change notifications to the operator window's views once per
// turn of the event loop: the model notifies several properties at every 12 Hz readout, the
// views refresh once after it, from the set of properties that changed. The camera source's
// changes and the MIDI map's ride along as two extra marks. Main thread only.
#pragma once

#include "Varn/operator/OperatorModel.hpp"

#include <QObject>

#include <bitset>
#include <initializer_list>
#include <memory>
#include <optional>

namespace varn {
class CameraVideoSource;
}

namespace varn::ui {

// Which observed properties of the model changed, plus whether the camera source or the
// MIDI map did.
class OperatorChanges {
public:
    using Property = OperatorModel::Property;

    static OperatorChanges all();

    void add(Property property) { bits_.set(index(property)); }
    void addCamera() { bits_.set(cameraBit); }
    void addMidiMap() { bits_.set(midiMapBit); }
    bool has(Property property) const { return bits_.test(index(property)); }
    bool hasAny(std::initializer_list<Property> properties) const;
    bool camera() const { return bits_.test(cameraBit); }
    bool midiMap() const { return bits_.test(midiMapBit); }
    bool empty() const { return bits_.none(); }
    void merge(const OperatorChanges& other) { bits_ |= other.bits_; }

private:
    static constexpr std::size_t cameraBit = 126;
    static constexpr std::size_t midiMapBit = 127;
    static std::size_t index(Property property) { return static_cast<std::size_t>(property); }
    std::bitset<128> bits_;
};

class OperatorChangeFeed final : public QObject {
    Q_OBJECT

public:
    // Observes `model`, its camera source and its MIDI service until destroyed; the model must
    // outlive the feed.
    explicit OperatorChangeFeed(OperatorModel& model, QObject* parent = nullptr);
    ~OperatorChangeFeed() override;

    OperatorModel& model() const { return model_; }

    // Delivers what is pending now instead of on the next turn of the event loop.
    void flush();

Q_SIGNALS:
    void changed(const varn::ui::OperatorChanges& changes);

private:
    void mark(const OperatorChanges& changes);

    OperatorModel& model_;
    OperatorModel::ObserverId modelObserver_ = 0;
    std::weak_ptr<CameraVideoSource> camera_;
    std::optional<uint64_t> cameraObserver_;
    std::optional<uint64_t> midiObserver_;
    OperatorChanges pending_;
    bool scheduled_ = false;
};

}  // namespace varn::ui
