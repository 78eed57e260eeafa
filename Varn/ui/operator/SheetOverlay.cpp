/*
 * Lays a dimming layer over a host widget and shows one card on it, keeping keys and focus with
 * the card. present takes the card and its two callbacks, places it, covers the host and moves the
 * focus. From then on the event filter notices changes in the host and schedules cover, which
 * refits the layer, repositions the card and cuts holes for the widgets marked to stay above
 * sheets. Those marks, like the sheet host mark, are dynamic properties, so any widget can carry
 * them.
 */
#include "Varn/ui/operator/SheetOverlay.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

#include <algorithm>

namespace varn::ui {

namespace {

constexpr const char* aboveSheetsProperty = "varnAboveSheets";
constexpr const char* sheetHostProperty = "varnSheetHost";

QList<QWidget*> aboveSheetWidgets(QWidget* host)
{
    QList<QWidget*> out;
    // The search is recursive, so marked widgets deep inside the host's layouts are found too.
    for (QWidget* w : host->findChildren<QWidget*>())
        if (w->property(aboveSheetsProperty).toBool()) out.append(w);
    return out;
}

}  // namespace

void SheetOverlay::keepAboveSheets(QWidget* widget)
{
    widget->setProperty(aboveSheetsProperty, true);
}

void SheetOverlay::markSheetHost(QWidget* host)
{
    host->setProperty(sheetHostProperty, true);
}

QWidget* SheetOverlay::hostFor(QWidget* widget)
{
    // The walk starts at the widget itself and stops at the nearest marked ancestor; with no mark
    // the top-level window is used.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(sheetHostProperty).toBool()) return w;
    return widget->window();
}

SheetOverlay::SheetOverlay(QWidget* host) : QWidget(host), host_(host)
{
    // Mouse events the overlay leaves unhandled stop here instead of passing on to the host.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    host->installEventFilter(this);
    // The filter reaches only widgets marked before the overlay is built, so keepAboveSheets has
    // to come first for their moves to be noticed.
    for (QWidget* w : aboveSheetWidgets(host)) w->installEventFilter(this);
    setGeometry(host->rect());
    hide();
}

void SheetOverlay::present(QWidget* card, std::function<void()> onEscape, std::function<void()> onReturn)
{
    // Deletion is deferred because the call may come from a handler of the old card; presenting
    // the same card again keeps it.
    if (card_ && card_ != card) card_->deleteLater();
    card_ = card;
    // The overlay becomes the card's owner. Reparenting also hides a widget, hence the explicit
    // show below.
    card_->setParent(this);
    onEscape_ = std::move(onEscape);
    onReturn_ = std::move(onReturn);
    placeCard();
    card_->show();
    cover();
    show();
    raise();
    // The keys go to the card: to its first control that takes focus, else to the overlay.
    QWidget* first = nullptr;
    for (QWidget* w : card_->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus && w->isEnabled()) {
            first = w;
            break;
        }
    (first ? first : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
}

void SheetOverlay::placeCard()
{
    if (!card_) return;
    const QSize hint = card_->sizeHint();
    // A host 1000 wide puts a 470 card at x 265; a host 400 wide narrows the card to 400, and its
    // height is recomputed for that width.
    const int width = std::min(hint.width(), std::max(0, this->width()));
    const int height = card_->hasHeightForWidth() ? card_->heightForWidth(width) : hint.height();
    card_->setGeometry((this->width() - width) / 2, cardTopMargin, width, height);
}

void SheetOverlay::cover()
{
    // Cleared first, so a change arriving from here on can schedule another pass.
    coverScheduled_ = false;
    if (!host_) return;
    setGeometry(host_->rect());
    placeCard();
    QRegion region(rect());
    for (QWidget* w : aboveSheetWidgets(host_)) {
        // Visibility is judged relative to the host, so it also holds while the host itself is not
        // on screen yet.
        if (!w->isVisibleTo(host_)) continue;
        // The hole takes the widget's own shape (a capsule for a pill button), so only the
        // control itself stands out of the dimmed window.
        const QRect r(w->mapTo(host_.data(), QPoint(0, 0)), w->size());
        // Half the shorter side: a 120 by 28 button gets a radius of 14.
        const double radius = std::min(r.width(), r.height()) / 2.0;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(r), radius, radius);
        region -= QRegion(shape.toFillPolygon().toPolygon());
    }
    // Outside the mask the overlay neither paints nor receives the mouse, so the controls in the
    // holes stay clickable.
    setMask(region);
    raise();
    update();
}

void SheetOverlay::scheduleCover()
{
    // A burst of resize and layout events ends in a single pass, run from the event loop after the
    // current handlers return.
    if (coverScheduled_) return;
    coverScheduled_ = true;
    QTimer::singleShot(0, this, [this] { cover(); });
}

void SheetOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 56));
    if (!card_) return;
    // The card's surface, on a soft shadow.
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(card_->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 10));
    // Six faint layers overlap most near the card, so the shadow fades outwards. Each is shifted
    // down by 2: the last reaches 4 above the card and 8 below.
    for (int i = 1; i <= 6; ++i) p.drawRoundedRect(r.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
    p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.12), 1));
    p.setBrush(palette().color(QPalette::Window));
    // The half-pixel inset puts the one-pixel outline on whole pixels.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void SheetOverlay::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (onEscape_) onEscape_();
        // Accepted even without a callback, so the key does not travel on to the host.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (onReturn_) onReturn_();
        event->accept();
        return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

bool SheetOverlay::event(QEvent* event)
{
    // Escape and Return belong to the sheet, not to a shortcut of the window behind it.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool SheetOverlay::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest: scheduleCover(); break;
    case QEvent::ChildAdded:
        // A widget added to the host later would lie above the sheet.
        if (watched == host_) scheduleCover();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

bool SheetOverlay::focusNextPrevChild(bool next)
{
    // Tab cycles through the card's controls only.
    if (!card_) return false;
    QList<QWidget*> chain;
    for (QWidget* w : card_->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) chain.append(w);
    if (chain.isEmpty()) return false;
    // A focus outside the chain gives -1 and leads to the first control.
    const qsizetype at = chain.indexOf(focusWidget());
    const qsizetype n = chain.size();
    // Adding n - 1 steps back without going negative: with three controls, going back from 0 gives
    // 2.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace varn::ui
