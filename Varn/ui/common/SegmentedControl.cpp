/*
 * Draws a row of labelled segments and turns clicks and arrow keys into a choice. Painting and hit
 * testing both take their geometry from segmentRect(), so a click picks the segment drawn under
 * it. User input ends in choose(), which emits `activated`, while setCurrentIndex() changes the
 * same index silently.
 */
#include "Varn/ui/common/SegmentedControl.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace varn::ui {

SegmentedControl::SegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), segments_(segments), current_(segments.isEmpty() ? -1 : 0)
{
    setFont(ui::font(TextStyle::callout));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::setCurrentIndex(int index)
{
    // -1 is accepted and leaves no segment chosen; other values outside the list are ignored.
    if (index < -1 || index >= segments_.size() || index == current_) return;
    current_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (const QString& s : segments_) widest = std::max(widest, fm.horizontalAdvance(s));
    // Three labels, the widest 40 pixels, give 3 * (40 + 16) + 4 = 172; the 4 covers the inset of
    // 2 on both sides.
    return {int(segments_.size()) * (widest + 16) + 4, fm.height() + 8};
}

QSize SegmentedControl::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // Independent of the labels, since paintEvent() shortens those that do not fit.
    return {int(segments_.size()) * 24, fm.height() + 8};
}

QRectF SegmentedControl::segmentRect(int index) const
{
    // Each segment is as wide as its text plus an equal share of the room left over, so a
    // long label keeps its letters when the row is narrow.
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QFontMetricsF fm(font());
    double textTotal = 0;
    for (const QString& s : segments_) textTotal += fm.horizontalAdvance(s);
    // Texts of 30, 50 and 60 pixels in an inner width of 200 leave 60, a share of 20 each, so the
    // segments are 50, 70 and 80 wide. If the texts do not fit, all segments get the same width
    // instead.
    const double share = segments_.isEmpty() ? 0 : std::max(0.0, inner.width() - textTotal) / segments_.size();
    const bool fits = inner.width() >= textTotal;
    double x = inner.left();
    for (int i = 0; i < segments_.size(); ++i) {
        const double w = fits ? fm.horizontalAdvance(segments_[i]) + share : inner.width() / segments_.size();
        if (i == index) return {x, inner.top(), w, inner.height()};
        x += w;
    }
    return {};
}

int SegmentedControl::segmentAt(const QPoint& point) const
{
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).contains(point)) return i;
    return -1;
}

void SegmentedControl::choose(int index)
{
    // A click on the 2-pixel border arrives here as -1 and is dropped.
    if (index < 0 || index >= segments_.size()) return;
    if (index != current_) {
        current_ = index;
        update();
    }
    // Emitted even when the segment was already the current one, so receivers must accept repeats.
    Q_EMIT activated(index);
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(text, 0.08));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(font());
    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == current_) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(text, 0.24));
            p.drawRoundedRect(r, 5, 5);
        } else if (i > 0 && i - 1 != current_) {
            // A divider is drawn only between two neighbours that are both unchosen; the chosen
            // segment's own fill marks its edges.
            p.setPen(QPen(withOpacity(text, 0.16), 1));
            p.drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.left(), r.bottom() - 4));
        }
        p.setPen(i == current_ ? text : withOpacity(text, 0.75));
        p.drawText(r, Qt::AlignCenter, QFontMetrics(font()).elidedText(segments_[i], Qt::ElideRight, int(r.width()) - 4));
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    choose(segmentAt(event->position().toPoint()));
}

void SegmentedControl::keyPressEvent(QKeyEvent* event)
{
    // The keys stop at the ends; there the event goes to the base class.
    if (event->key() == Qt::Key_Left && current_ > 0) return choose(current_ - 1);
    if (event->key() == Qt::Key_Right && current_ + 1 < segments_.size()) return choose(current_ + 1);
    QWidget::keyPressEvent(event);
}

}  // namespace varn::ui
