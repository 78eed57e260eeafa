#include "Varn/ui/operator/EventLogView.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/PanelTexts.hpp"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace varn::ui {

EventLogView::EventLogView(OperatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    empty_ = new QLabel("No events yet.", this);
    styleLabel(empty_, TextStyle::caption, QFont::Normal, TextTone::tertiary);
    column->addWidget(empty_);

    scroll_ = new QScrollArea(this);
    scroll_->setFixedHeight(listHeight);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(5);
    // Rows go above this stretch, so a short list sits at the top.
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    // On the card's own surface.
    scroll_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    column->addWidget(scroll_);

    animation_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    animation_->setDuration(scrollMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);

    subscriptions_.onModel([this](OperatorModel::Property p) {
        if (p == OperatorModel::Property::eventLog) sync();
    });
    // The first showing lists what is there without scrolling.
    sync();
    ready_ = true;
}

void EventLogView::sync()
{
    const auto& log = model_.eventLog();
    const std::optional<Uuid> newestBefore = rows_.empty() ? std::nullopt : std::optional(rows_.back().id);

    // The log only grows at its end and loses its oldest entries at the cap: find the newest
    // row still listed, drop the rows before the log's first entry, add what came after it.
    std::size_t next = 0;
    if (newestBefore) {
        const auto it = std::find_if(log.begin(), log.end(), [&](const OperatorLogEntry& e) { return e.id == *newestBefore; });
        if (it == log.end()) {
            for (Row& row : rows_) delete row.widget;
            rows_.clear();
        } else {
            next = std::size_t(it - log.begin()) + 1;
        }
    }
    while (!rows_.empty() && (log.empty() || rows_.front().id != log.front().id)) {
        delete rows_.front().widget;
        rows_.pop_front();
    }
    for (std::size_t i = next; i < log.size(); ++i) {
        QWidget* widget = makeRow(log[i]);
        listLayout_->insertWidget(listLayout_->count() - 1, widget);
        // At once, not on the next turn of the event loop, so the glide below can place it.
        widget->show();
        rows_.push_back({log[i].id, widget});
    }

    empty_->setVisible(log.empty());
    scroll_->setVisible(!log.empty());
    const std::optional<Uuid> newest = rows_.empty() ? std::nullopt : std::optional(rows_.back().id);
    if (ready_ && newest && newest != newestBefore) scrollToNewest();
}

QWidget* EventLogView::makeRow(const OperatorLogEntry& entry)
{
    auto* row = new QWidget(list_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* time = new QLabel(texts::logTime(entry.time), row);
    styleLabel(time, TextStyle::caption2, QFont::Normal, TextTone::tertiary);
    time->setFont(ui::font(TextStyle::caption2, QFont::Normal, true));
    time->setFixedWidth(64);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(time, 0, Qt::AlignTop);

    auto* symbol = new QLabel(row);
    symbol->setFixedWidth(14);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbol->setProperty("varnSymbol", texts::logSymbol(entry.kind, entry.failure));
    // No colour of its own: the secondary text colour, whichever the palette is.
    if (const auto named = texts::logColour(entry.kind, entry.failure))
        symbol->setProperty("varnNamedTint", int(*named));
    drawSymbol(symbol);
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* message = wrappingLabel(QString::fromStdString(entry.message), TextStyle::caption2, QColor(), row);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message, 1);
    return row;
}

void EventLogView::drawSymbol(QLabel* symbol) const
{
    const QVariant named = symbol->property("varnNamedTint");
    const QColor tint = named.isValid() ? colour(NamedColour(named.toInt())) : secondaryText(palette());
    const int side = QFontMetrics(ui::font(TextStyle::caption2)).height();
    symbol->setPixmap(symbolPixmap(symbol->property("varnSymbol").toString(), tint, side, devicePixelRatioF()));
    symbol->setProperty("varnTint", tint);
}

void EventLogView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    for (const Row& row : rows_) {
        for (QLabel* symbol : row.widget->findChildren<QLabel*>()) {
            if (symbol->property("varnSymbol").isValid() && !symbol->property("varnNamedTint").isValid())
                drawSymbol(symbol);
        }
    }
}

void EventLogView::scrollToNewest()
{
    // Give the new row its place now: lay the list out and let the scroll area size it.
    listLayout_->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);

    QScrollBar* bar = scroll_->verticalScrollBar();
    const QWidget* newest = rows_.back().widget;
    const int bottom = newest->geometry().bottom() + 1;
    const int target = std::clamp(bottom - scroll_->viewport()->height(), bar->minimum(), bar->maximum());
    animation_->stop();
    animation_->setStartValue(bar->value());
    animation_->setEndValue(target);
    animation_->start();
}

}  // namespace varn::ui
