// Hands the simulator model's change notifications to the simulator window's views once
// per turn of the event loop: the model notifies dozens of fields inside every 60 Hz
// tick, the views refresh once after it, from the set of fields that changed. The
// connection service's changes ride along as one extra mark. Main thread only.
#pragma once

#include "core/sim/SimulatorModel.hpp"

#include <QObject>

#include <bitset>
#include <functional>
#include <initializer_list>

namespace varn::ui {

// Which observed fields of the model changed, plus whether the connection service did.
class FieldSet {
public:
    using Field = SimulatorModel::Field;

    static FieldSet all();

    void add(Field field) { bits_.set(index(field)); }
    void addConnection() { bits_.set(connectionBit); }
    bool has(Field field) const { return bits_.test(index(field)); }
    bool hasAny(std::initializer_list<Field> fields) const;
    bool connection() const { return bits_.test(connectionBit); }
    bool empty() const { return bits_.none(); }
    void merge(const FieldSet& other) { bits_ |= other.bits_; }

private:
    static constexpr std::size_t connectionBit = 127;
    static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
    std::bitset<128> bits_;
};

// A view that shows part of the model and refreshes from what changed.
class ModelView {
public:
    virtual ~ModelView() = default;
    virtual void refresh(const FieldSet& changed) = 0;
};

class ModelChangeFeed final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const FieldSet&)>;

    // Observes `model` until destroyed; the model must outlive the feed.
    ModelChangeFeed(SimulatorModel& model, QObject* parent = nullptr);
    ~ModelChangeFeed() override;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void markConnectionChanged();
    // Delivers what is pending now instead of on the next turn of the event loop.
    void flush();

private:
    void schedule();

    SimulatorModel& model_;
    SimulatorModel::ObserverId observer_ = 0;
    Handler handler_;
    FieldSet pending_;
    bool scheduled_ = false;
};

}  // namespace varn::ui
