/*
 * Lays out the simulator's panels and ties the model's running time to the window's visibility.
 * Model changes reach refresh() through the feed, and it passes the set of changed fields on to
 * the column, the inspector and the strip. Version changes of the two services go straight to the
 * model while the view is on screen; otherwise they are kept as flags that showEvent() applies
 * before it starts the model. Both observers capture this, so the destructor has to remove them.
 */
#include "Varn/ui/simulator/SimulatorView.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varn::ui {

// The simulation column: the tracking view over the whole width, and below it the virtual
// rig at its own width beside the telemetry, in a row whose height follows the column's.
class SimulationColumn final : public QWidget {
public:
    static constexpr int padding = 16;
    static constexpr int spacing = 16;

    SimulationColumn(SimulatorModel& model, QWidget* parent)
        : QWidget(parent),
          tracking_(new CameraFrameView(model, this)),
          rig_(new VirtualRigView(model, this)),
          telemetry_(new TelemetryView(model, this))
    {
    }

    CameraFrameView* tracking() const { return tracking_; }
    VirtualRigView* rig() const { return rig_; }
    TelemetryView* telemetry() const { return telemetry_; }

    void refresh(const FieldSet& changed)
    {
        tracking_->refresh(changed);
        rig_->refresh(changed);
        telemetry_->refresh(changed);
    }

    QSize sizeHint() const override { return {900, 700}; }
    // The height comes to 388: two paddings, the lower row's least height of 220, the gap, and 120
    // for the tracking view.
    QSize minimumSizeHint() const override { return {400, 2 * padding + 220 + spacing + 120}; }

protected:
    // A column 700 high leaves 668 inside the padding; the lower row takes 0.36 of that, 240, and
    // the tracking view the remaining 412 after the gap. The row then ends at 684, one padding
    // above the edge. Differences are floored at 0 so a tiny window gives no negative width or
    // height.
    void resizeEvent(QResizeEvent*) override
    {
        const double readerHeight = std::max(0, height() - 2 * padding);
        const int readerWidth = std::max(0, width() - 2 * padding);
        const int lower = int(std::lround(SimulatorView::lowerRowHeight(readerHeight)));
        const int top = std::max(0, int(readerHeight) - spacing - lower);
        tracking_->setGeometry(padding, padding, readerWidth, top);
        const int rowTop = padding + top + spacing;
        // The rig is as wide as its height asks for, but no wider than the column; the telemetry
        // gets what is left.
        const int rigWidth = std::min(readerWidth, rig_->widthForHeight(lower));
        rig_->setGeometry(padding, rowTop, rigWidth, lower);
        telemetry_->setGeometry(padding + rigWidth + spacing, rowTop, std::max(0, readerWidth - rigWidth - spacing),
                                lower);
    }

private:
    CameraFrameView* tracking_;
    VirtualRigView* rig_;
    TelemetryView* telemetry_;
};

// The share applies between heights of about 611 and 833; at 500 the result is 220, at 1000 it is
// 300.
double SimulatorView::lowerRowHeight(double readerHeight)
{
    return std::max(220.0, std::min(300.0, 0.36 * readerHeight));
}

SimulatorView::SimulatorView(SimulatorModel& model, CalibrationStore& calibration, RigConnectionService& connection,
                             UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      model_(model),
      calibration_(calibration),
      connection_(connection),
      feed_(new ModelChangeFeed(model, this)),
      seenCalibrationVersion_(calibration.version()),
      seenConnectionVersion_(connection.version())
{
    setPalette(simulatorPalette());
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* mainRow = new QHBoxLayout;
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    column_ = new SimulationColumn(model_, this);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mainRow->addWidget(column_, 1);
    mainRow->addWidget(new Divider(1.0, Qt::Vertical, this));
    inspector_ = new InspectorView(model_, connection_, defaults, this);
    mainRow->addWidget(inspector_);
    outer->addLayout(mainRow, 1);
    statusStrip_ = new StatusStripView(model_, this);
    outer->addWidget(statusStrip_);

    // Set only now because refresh() uses all three panels, which have to exist first.
    feed_->setHandler([this](const FieldSet& changed) { refresh(changed); });
    calibrationObserver_ = calibration_.addObserver([this](CalibrationStore::Property property) {
        if (property == CalibrationStore::Property::version) calibrationVersionChanged();
    });
    // Each connection notice marks the feed, while only a change of version touches the model's
    // rig.
    connectionObserver_ = connection_.addObserver([this](RigConnectionService::Property property) {
        if (property == RigConnectionService::Property::version) connectionVersionChanged();
        feed_->markConnectionChanged();
    });
}

SimulatorView::~SimulatorView()
{
    calibration_.removeObserver(calibrationObserver_);
    connection_.removeObserver(connectionObserver_);
    // hideEvent() of this class can no longer run once the base destructor has begun, so a view
    // destroyed on screen stops the model here.
    if (onScreen_) model_.stop();
}

CameraFrameView* SimulatorView::trackingView() const
{
    return column_->tracking();
}

VirtualRigView* SimulatorView::rigView() const
{
    return column_->rig();
}

TelemetryView* SimulatorView::telemetryView() const
{
    return column_->telemetry();
}

void SimulatorView::flushChanges()
{
    feed_->flush();
}

void SimulatorView::refresh(const FieldSet& changed)
{
    column_->refresh(changed);
    inspector_->refresh(changed);
    statusStrip_->refresh(changed);
}

void SimulatorView::calibrationVersionChanged()
{
    // A repeated notice with the same version does nothing.
    if (calibration_.version() == seenCalibrationVersion_) return;
    seenCalibrationVersion_ = calibration_.version();
    if (onScreen_) model_.calibrationChanged();
    else calibrationPending_ = true;
}

void SimulatorView::connectionVersionChanged()
{
    if (connection_.version() == seenConnectionVersion_) return;
    seenConnectionVersion_ = connection_.version();
    if (onScreen_) model_.rebuildRig();
    else rebuildPending_ = true;
}

void SimulatorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored from the dock keeps running as it was; only a real show counts.
    if (event->spontaneous() || onScreen_) return;
    // Set before the calls below: a version change arriving during them then goes to the model
    // directly, instead of into flags that are cleared right after.
    onScreen_ = true;
    // What changed while off screen (a window kept alive while hidden).
    if (calibrationPending_) model_.calibrationChanged();
    else if (rebuildPending_) model_.rebuildRig();
    // Both are cleared though at most one call was made: a pending calibration change takes
    // precedence over a pending rebuild.
    calibrationPending_ = false;
    rebuildPending_ = false;
    model_.start();
    feed_->markConnectionChanged();
}

void SimulatorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide, such as minimising, leaves the model running; the onScreen_ test keeps
    // each stop() paired with one start().
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    model_.stop();
}

}  // namespace varn::ui
