/*
 * Lays out controls from left to right and breaks them onto further lines when the width runs out.
 * addLeading() and addTrailing() set a flag and call Qt's addWidget(), which comes back through
 * addItem(), where the flag is stored with the item. Measuring and placing share arrange(), so the
 * height promised for a width matches the lines really laid out. Items that report themselves
 * empty, such as hidden widgets, take neither room nor a gap.
 */
#include "Varn/ui/simulator/WrapRow.hpp"

#include <QWidget>

#include <algorithm>

namespace varn::ui {

WrapRow::WrapRow(int spacing, QWidget* parent) : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

WrapRow::~WrapRow()
{
    // The layout owns its items, and QLayout's own destructor does not delete them. The widgets
    // stay, as they belong to their parent widget.
    for (const Entry& e : entries_) delete e.item;
}

void WrapRow::addLeading(QWidget* widget)
{
    nextTrailing_ = false;
    addWidget(widget);
}

void WrapRow::addTrailing(QWidget* widget)
{
    nextTrailing_ = true;
    addWidget(widget);
    // Reset so that a widget added through plain addWidget() joins the leading items.
    nextTrailing_ = false;
}

void WrapRow::addItem(QLayoutItem* item)
{
    entries_.push_back({item, nextTrailing_});
}

int WrapRow::count() const
{
    return int(entries_.size());
}

QLayoutItem* WrapRow::itemAt(int index) const
{
    return index >= 0 && index < count() ? entries_[std::size_t(index)].item : nullptr;
}

QLayoutItem* WrapRow::takeAt(int index)
{
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = entries_[std::size_t(index)].item;
    // Once out of the list the item belongs to the caller, and the destructor no longer deletes
    // it.
    entries_.erase(entries_.begin() + index);
    return item;
}

int WrapRow::heightForWidth(int width) const
{
    // The height of 0 does no harm, as arrange() reads just the position and the width.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapRow::sizeHint() const
{
    // Everything on one line.
    int w = 0;
    int h = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty()) continue;
        w += (w > 0 ? spacing() : 0) + e.item->sizeHint().width();
        h = std::max(h, e.item->sizeHint().height());
    }
    return {w, h};
}

QSize WrapRow::minimumSize() const
{
    // The widest item on a line of its own; the height follows the width actually given.
    int w = 0;
    int h = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty()) continue;
        w = std::max(w, e.item->sizeHint().width());
        h = std::max(h, e.item->sizeHint().height());
    }
    return {w, h};
}

void WrapRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Fills lines with leading items first while adding up the trailing group, then puts that group on
// the last line, so trailing items come last whatever the order of adding.
int WrapRow::arrange(const QRect& rect, bool apply) const
{
    struct Line {
        std::vector<QLayoutItem*> leading;
        std::vector<QLayoutItem*> trailing;
        int leadingWidth = 0;
        int trailingWidth = 0;
        int height = 0;
        int width() const { return leadingWidth + trailingWidth; }
    };
    const int gap = spacing();
    std::vector<Line> lines(1);
    auto fits = [&](const Line& line, int width) {
        // Counts one gap per item already there, the last being the gap before the newcomer. With
        // width 100 and gap 6, items of 40 and 50 need 96 and share a line. An empty line takes an
        // item of whatever width, so an oversized one does not leave a blank line above it.
        const int used = line.width() + int(line.leading.size() + line.trailing.size()) * gap;
        return used == 0 || used + width <= rect.width();
    };
    int trailingWidth = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty()) continue;
        const QSize size = e.item->sizeHint();
        if (e.trailing) {
            // This sum includes the gaps inside the group, while the line's own trailingWidth
            // leaves them out.
            trailingWidth += (trailingWidth > 0 ? gap : 0) + size.width();
            continue;
        }
        if (!fits(lines.back(), size.width())) lines.emplace_back();
        lines.back().leading.push_back(e.item);
        lines.back().leadingWidth += size.width();
        lines.back().height = std::max(lines.back().height, size.height());
    }
    // The trailing group stays together, on the last line or a line of its own.
    if (trailingWidth > 0 && !fits(lines.back(), trailingWidth)) lines.emplace_back();
    for (const Entry& e : entries_) {
        if (e.item->isEmpty() || !e.trailing) continue;
        lines.back().trailing.push_back(e.item);
        lines.back().trailingWidth += e.item->sizeHint().width();
        lines.back().height = std::max(lines.back().height, e.item->sizeHint().height());
    }

    int y = rect.y();
    for (const Line& line : lines) {
        if (line.leading.empty() && line.trailing.empty()) continue;
        if (apply) {
            auto place = [&](QLayoutItem* item, int x) {
                const QSize size = item->sizeHint();
                item->setGeometry(QRect(x, y + (line.height - size.height()) / 2, size.width(), size.height()));
                return x + size.width() + gap;
            };
            int x = rect.x();
            for (QLayoutItem* item : line.leading) x = place(item, x);
            if (!line.trailing.empty()) {
                // Adds the inner gaps back to find the group's left end. Items of 30 and 20 with
                // gap 6 in a width of 200 start at 144 and 180 and end at 200.
                x = rect.x() + rect.width() - line.trailingWidth - int(line.trailing.size() - 1) * gap;
                for (QLayoutItem* item : line.trailing) x = place(item, x);
            }
        }
        y += line.height + gap;
    }
    // Takes off the gap after the last line: two lines of 20 with gap 6 give 46. With nothing to
    // show the result would be negative, hence the floor of 0.
    return std::max(0, y - gap - rect.y());
}

}  // namespace varn::ui
