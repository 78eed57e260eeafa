/*
 * Works out the window's geometry from the arguments alone, keeping no state: previewFit is the
 * base, and stageSizing calls it once or twice to choose a layout.
 */
#include "Varn/ui/operator/OperatorStageLayout.hpp"

#include <algorithm>

namespace varn::ui::stagelayout {

QSizeF previewFit(double width, double height, double reserve)
{
    const double w = width > 0 ? width : 0;
    if (w == 0) return {0, 0};
    const double h = height - reserve > 0 ? height - reserve : 0;
    if (h == 0) return {0, 0};
    if (w / h < previewAspect) return {w, w / previewAspect};
    return {h * previewAspect, h};
}

StageSizing stageSizing(double width, double height)
{
    StageSizing s;
    const QSizeF oneRow = previewFit(width, height, previewReserve);
    const bool wide = oneRow.width() >= wideStripWidth;
    // For 1000 by 900 the one-row fit is about 978 wide, below 1371, so the second fit runs: 506
    // high and 899.6 wide, just short of 901 and therefore compact.
    s.preview = wide ? oneRow : previewFit(width, height, previewReserveTwoRows);
    s.columnWidth = std::min(width, std::max(s.preview.width(), compactStripWidth));
    if (wide) s.sizeClass = StripSizeClass::wide;
    else s.sizeClass = s.columnWidth >= regularStripWidth ? StripSizeClass::regular : StripSizeClass::compact;
    return s;
}

int minimumContentWidth(bool showDiagnostics)
{
    return int(operatorBaseWidth + (showDiagnostics ? diagnosticsColumnWidth : 0));
}

QRect diagnosticsToggledFrame(const QRect& frame, const std::optional<QRect>& visibleArea, bool shown)
{
    const int delta = int(diagnosticsColumnWidth);
    const int width = shown ? frame.width() + delta : frame.width() - delta;
    int x = frame.x();
    if (visibleArea) {
        // QRect's right() is one short of the edge; x + width is the edge itself.
        const int overflow = (x + width) - (visibleArea->x() + visibleArea->width());
        if (overflow > 0) x -= overflow;
        // Clamped last, so a window wider than the screen area keeps its left edge visible and
        // overflows on the right.
        x = std::max(x, visibleArea->x());
    }
    return {x, frame.y(), width, frame.height()};
}

}  // namespace varn::ui::stagelayout
