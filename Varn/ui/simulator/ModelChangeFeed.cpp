/*
 * Gathers the model's field notifications and the connection mark into one set, and queues a
 * single flush for them, so a burst of changes reaches the handler as one call.
 */
#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QMetaObject>

namespace varn::ui {

static_assert(static_cast<std::size_t>(SimulatorModel::Field::lastTickTime) < 127,
              "the change set has room for every observed field and the connection mark");

FieldSet FieldSet::all()
{
    FieldSet set;
    set.bits_.set();
    return set;
}

bool FieldSet::hasAny(std::initializer_list<Field> fields) const
{
    for (const Field f : fields)
        if (has(f)) return true;
    return false;
}

ModelChangeFeed::ModelChangeFeed(SimulatorModel& model, QObject* parent) : QObject(parent), model_(model)
{
    observer_ = model_.addObserver([this](SimulatorModel::Field field) {
        pending_.add(field);
        schedule();
    });
}

ModelChangeFeed::~ModelChangeFeed()
{
    model_.removeObserver(observer_);
}

void ModelChangeFeed::markConnectionChanged()
{
    pending_.addConnection();
    schedule();
}

void ModelChangeFeed::schedule()
{
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void ModelChangeFeed::flush()
{
    scheduled_ = false;
    // After a direct flush() the queued call still arrives, finds nothing pending and returns
    // here.
    if (pending_.empty()) return;
    const FieldSet changed = pending_;
    // Emptied before the handler runs, so changes made inside the handler wait for the next flush.
    pending_ = FieldSet();
    if (handler_) handler_(changed);
}

}  // namespace varn::ui
