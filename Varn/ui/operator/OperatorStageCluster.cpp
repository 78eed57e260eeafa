/*
 * Stacks the tracking bar, the preview, the command strip and the framings bar in one centred
 * column, with the emergency stop floating over its top right corner. There is no QLayout:
 * relayout() runs on each resize and layout request, takes the column and preview sizes from
 * stageSizing(), and walks down the children with a running y.
 */
#include "Varn/ui/operator/OperatorStageCluster.hpp"

#include "Varn/ui/operator/BelowPreviewBar.hpp"
#include "Varn/ui/operator/EStopControl.hpp"
#include "Varn/ui/operator/OperatorCommandStrip.hpp"
#include "Varn/ui/operator/OperatorPreviewView.hpp"
#include "Varn/ui/operator/TrackingStartBar.hpp"

#include <QEvent>

#include <algorithm>

namespace varn::ui {


OperatorStageCluster::OperatorStageCluster(const std::shared_ptr<OperatorModel>& model, OperatorChangeFeed& feed,
                                           QWidget* parent)
    : QWidget(parent)
{
    trackingBar_ = new TrackingStartBar(*model, feed, this);
    preview_ = new OperatorPreviewView(model, feed, SystemClock::shared(), this);
    strip_ = new OperatorCommandStrip(*model, feed, this);
    framingsBar_ = new BelowPreviewBar(*model, feed, this);
    eStop_ = new EStopControl(*model, feed, SystemClock::shared(), this);
    // Siblings created later lie on top; raising the control keeps it above the column whatever
    // the creation order.
    eStop_->raise();
}

QSize OperatorStageCluster::minimumSizeHint() const
{
    return {int(stagelayout::compactStripWidth), 0};
}

QSize OperatorStageCluster::sizeHint() const
{
    return {int(stagelayout::regularStripWidth), 900};
}

void OperatorStageCluster::resizeEvent(QResizeEvent*)
{
    relayout();
}

bool OperatorStageCluster::event(QEvent* event)
{
    // Qt sends this when a child's size hint changes, which without a layout nothing else here
    // would act on.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
}

void OperatorStageCluster::relayout()
{
    using namespace stagelayout;
    sizing_ = stageSizing(width(), height());
    // Comes before the strip is asked for its height below, so that the height belongs to the new
    // size class.
    strip_->setSizeClass(sizing_.sizeClass);

    const int columnWidth = int(std::floor(sizing_.columnWidth));
    const int left = (width() - columnWidth) / 2;
    const int spacing = int(columnSpacing);
    int y = 0;
    auto centred = [&](QWidget* w, QSize size) {
        // In a column of 1000 at left 20, a widget 600 wide starts at 220.
        w->setGeometry(left + (columnWidth - size.width()) / 2, y, size.width(), size.height());
        y += size.height() + spacing;
    };
    auto full = [&](QWidget* w) {
        const int h = w->hasHeightForWidth() ? w->heightForWidth(columnWidth) : w->sizeHint().height();
        w->setGeometry(left, y, columnWidth, h);
        y += h + spacing;
    };
    centred(trackingBar_, trackingBar_->sizeHint());
    centred(preview_, QSize(int(std::floor(sizing_.preview.width())), int(std::floor(sizing_.preview.height()))));
    full(strip_);
    full(framingsBar_);
    // y has run one spacing past the last bar, so that gap is taken off again.
    column_ = QRect(left, 0, columnWidth, std::max(0, y - spacing));

    const QSize e = eStop_->sizeHint();
    eStop_->setGeometry(left + columnWidth - eStopRightInset - e.width(), eStopTopInset, e.width(), e.height());
}

}  // namespace varn::ui
