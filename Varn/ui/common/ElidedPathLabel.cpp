#include "Varn/ui/common/ElidedPathLabel.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// How many characters of `text` from `start` fit in `width` (at least one while any remain).
int fitForward(const QString& text, int start, const QFontMetricsF& metrics, double width)
{
    int end = start;
    while (end < text.size() && metrics.horizontalAdvance(text.mid(start, end - start + 1)) <= width) ++end;
    return std::max(std::min(1, int(text.size()) - start), end - start);
}

// The length of the line that starts at `start`: up to and including the last path separator
// that fits, so that a name is never cut; the characters that fit when no separator does (a
// single name wider than the line).
int lineLength(const QString& text, int start, const QFontMetricsF& metrics, double width)
{
    const int fits = fitForward(text, start, metrics, width);
    if (start + fits >= int(text.size())) return fits;
    const int separator = int(text.lastIndexOf(QLatin1Char('/'), start + fits - 1));
    return separator > start ? separator - start + 1 : fits;
}

}  // namespace

ElidedPathLabel::Layout ElidedPathLabel::layOut(const QString& text, const QFontMetricsF& metrics, double width,
                                                int maxLines)
{
    maxLines = std::max(1, maxLines);
    Layout layout;
    auto addText = [&layout, &text](int fullStart, int length) {
        layout.pieces.push_back({int(layout.shown.size()), length, fullStart, length});
        layout.shown += text.mid(fullStart, length);
    };
    auto addBreak = [&layout](int fullAt) {
        layout.pieces.push_back({int(layout.shown.size()), 1, fullAt, 0});
        layout.shown += QLatin1Char('\n');
    };

    // The lines of the whole text, broken after separators where they can be.
    std::vector<std::pair<int, int>> lines;
    for (int at = 0; at < text.size();) {
        const int n = lineLength(text, at, metrics, width);
        lines.emplace_back(at, n);
        at += n;
    }
    if (int(lines.size()) <= maxLines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) addBreak(lines[i].first);
            addText(lines[i].first, lines[i].second);
        }
        layout.lines = std::max<int>(1, int(lines.size()));
        return layout;
    }

    // Too long: the first lines from the start, the last line "…" and as much of the end as
    // fits beside it.
    layout.elided = true;
    layout.lines = maxLines;
    int headEnd = 0;
    for (int i = 0; i < maxLines - 1; ++i) {
        if (i > 0) addBreak(lines[std::size_t(i)].first);
        addText(lines[std::size_t(i)].first, lines[std::size_t(i)].second);
        headEnd = lines[std::size_t(i)].first + lines[std::size_t(i)].second;
    }
    const double room = width - metrics.horizontalAdvance(ellipsis);
    int tailStart = int(text.size());
    while (tailStart - 1 > headEnd && metrics.horizontalAdvance(text.mid(tailStart - 1)) <= room) --tailStart;
    if (tailStart == int(text.size()) && tailStart - 1 > headEnd) --tailStart;  // at least one character
    // The end from a separator on, where one fits: "…/folder/file" rather than a cut name.
    const int separator = int(text.indexOf(QLatin1Char('/'), tailStart));
    if (separator >= 0 && separator < int(text.size()) - 1) tailStart = separator;
    if (maxLines > 1) addBreak(headEnd);
    layout.pieces.push_back({int(layout.shown.size()), 1, headEnd, tailStart - headEnd});
    layout.shown += ellipsis;
    addText(tailStart, int(text.size()) - tailStart);
    return layout;
}

int ElidedPathLabel::fullPosition(const Layout& layout, int shownPosition, int fullLength)
{
    for (const Piece& piece : layout.pieces) {
        if (shownPosition < piece.shownStart || shownPosition >= piece.shownStart + piece.shownLength) continue;
        // Inside a piece of the path the positions correspond; the start of a break or of the
        // "…" is where its full text begins.
        if (piece.shownLength == piece.fullLength) return piece.fullStart + (shownPosition - piece.shownStart);
        return piece.fullStart;
    }
    return fullLength;
}

ElidedPathLabel::ElidedPathLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedPathLabel::setPath(const QString& path)
{
    if (path == path_ && !text().isEmpty()) return;
    path_ = path;
    setToolTip(path);
    relayout();
    updateGeometry();
}

QString ElidedPathLabel::copyText() const
{
    if (!hasSelectedText()) return path_;
    const int start = selectionStart();
    const int end = start + int(selectedText().size());
    const int fullStart = fullPosition(layout_, start, int(path_.size()));
    // The end is a boundary after the last selected character: map that character and step
    // past whatever it stands for.
    int fullEnd = fullStart;
    for (const Piece& piece : layout_.pieces) {
        const int last = end - 1;
        if (last < piece.shownStart || last >= piece.shownStart + piece.shownLength) continue;
        fullEnd = piece.shownLength == piece.fullLength ? piece.fullStart + (last - piece.shownStart) + 1
                                                        : piece.fullStart + piece.fullLength;
        break;
    }
    return path_.mid(fullStart, std::max(0, fullEnd - fullStart));
}

int ElidedPathLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const QFontMetricsF metrics(font());
    const Layout layout = layOut(path_, metrics, std::max(1, width - m.left() - m.right()), maxLines_);
    return int(std::ceil(layout.lines * metrics.lineSpacing())) + m.top() + m.bottom();
}

QSize ElidedPathLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int lineWidth = int(std::ceil(metrics.horizontalAdvance(path_) / maxLines_)) + 2;
    const int width = std::max(minimumSizeHint().width(), lineWidth);
    return {width, heightForWidth(width)};
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("MMMM")))), 0};
}

void ElidedPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedPathLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
}

void ElidedPathLabel::relayout()
{
    // Before the first layout pass the label has no width yet: one line until it has.
    const int width = contentsRect().width() > 0 ? contentsRect().width() : (1 << 20);
    Layout next = layOut(path_, QFontMetricsF(font()), width, maxLines_);
    const bool linesChanged = next.lines != layout_.lines;
    layout_ = std::move(next);
    if (text() != layout_.shown) setText(layout_.shown);
    if (linesChanged) updateGeometry();
}

void ElidedPathLabel::copyToClipboard() const
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(copyText());
}

void ElidedPathLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyToClipboard();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidedPathLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(hasSelectedText() ? tr("Copy") : tr("Copy Path"), this, [this] { copyToClipboard(); });
    menu.exec(event->globalPos());
}

}  // namespace varn::ui
