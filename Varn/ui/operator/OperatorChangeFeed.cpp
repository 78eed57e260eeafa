/*
 * Collects change notifications from three sources into one set and emits that set through the
 * event loop. The observers registered in the constructor each turn a notification into an
 * OperatorChanges and pass it to mark, which merges it and keeps at most one flush scheduled.
 * flush hands the merged set to the changed signal.
 */
#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include "Varn/camera/CameraVideoSource.hpp"
#include "Varn/midi/MidiInputManager.hpp"

#include <QMetaObject>

namespace varn::ui {

OperatorChanges OperatorChanges::all()
{
    OperatorChanges c;
    c.bits_.set();
    return c;
}

bool OperatorChanges::hasAny(std::initializer_list<Property> properties) const
{
    for (Property p : properties)
        if (has(p)) return true;
    return false;
}

OperatorChangeFeed::OperatorChangeFeed(OperatorModel& model, QObject* parent) : QObject(parent), model_(model)
{
    modelObserver_ = model_.addObserver([this](OperatorModel::Property p) {
        OperatorChanges c;
        c.add(p);
        mark(c);
    });
    if (CameraVideoSource* camera = model_.camera()) {
        camera_ = camera->weak_from_this();
        cameraObserver_ = camera->addObserver([this](CameraVideoSource::Property) {
            OperatorChanges c;
            c.addCamera();
            mark(c);
        });
    }
    midiObserver_ = model_.midi().addObserver([this](MidiInputManager::Change change) {
        if (change != MidiInputManager::Change::map) return;
        OperatorChanges c;
        c.addMidiMap();
        mark(c);
    });
}

OperatorChangeFeed::~OperatorChangeFeed()
{
    model_.removeObserver(modelObserver_);
    if (auto camera = camera_.lock(); camera && cameraObserver_) camera->removeObserver(*cameraObserver_);
    if (midiObserver_) model_.midi().removeObserver(*midiObserver_);
}

void OperatorChangeFeed::mark(const OperatorChanges& changes)
{
    pending_.merge(changes);
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void OperatorChangeFeed::flush()
{
    // Flag and set are both reset before the signal goes out, so a change marked inside a slot
    // schedules a new flush instead of being lost.
    scheduled_ = false;
    // Empty when a direct flush() has already delivered what this queued one was meant for.
    if (pending_.empty()) return;
    const OperatorChanges changes = pending_;
    pending_ = {};
    Q_EMIT changed(changes);
}

}  // namespace varn::ui
