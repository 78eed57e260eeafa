// The operator window's geometry as pure functions: how much of the stage the 16:9 preview
// takes, how wide the stage column is and which layout the command strip uses, the window's
// minimum content width, and where the window goes when the diagnostics column is shown or
// hidden. Sizes are in points (device-independent pixels).
#pragma once

#include <QRect>
#include <QSizeF>

#include <optional>

namespace varn::ui {

// The command strip's three layouts: one row, or two rows with aligned columns (compact with
// tighter gaps).
enum class StripSizeClass { wide, regular, compact };

namespace stagelayout {

inline constexpr double compactStripWidth = 811;
inline constexpr double regularStripWidth = 901;
inline constexpr double wideStripWidth = 1371;
inline constexpr double stageSidePadding = 14;
inline constexpr double stageTopPadding = 12;
inline constexpr double stageMinimumWidth = compactStripWidth + 2 * stageSidePadding;  // 839
inline constexpr double controlsPanelWidth = 320;
inline constexpr double operatorBaseWidth = stageMinimumWidth + controlsPanelWidth;  // 1159
inline constexpr double diagnosticsColumnWidth = 360;
inline constexpr double previewAspect = 16.0 / 9.0;
inline constexpr double previewReserve = 350;
inline constexpr double previewReserveTwoRows = 394;
inline constexpr double columnSpacing = 10;

// The largest 16:9 size in `width` by (`height` - `reserve`); 0 x 0 when either is not
// positive. An exact 16:9 space is filled by its height.
QSizeF previewFit(double width, double height, double reserve);

struct StageSizing {
    QSizeF preview;
    double columnWidth = 0;
    StripSizeClass sizeClass = StripSizeClass::compact;
};

// Wide when the preview fitted with the one-row reserve is at least 1371 pt wide; otherwise
// the preview is fitted with the two-row reserve and the column width (at least 811 pt, at
// most the offered width) decides between regular and compact.
StageSizing stageSizing(double width, double height);

// The window's minimum content width: the operator base width, plus the diagnostics column.
int minimumContentWidth(bool showDiagnostics);

// The window's frame after the diagnostics column was shown (or hidden): 360 pt wider (or
// narrower); moved left just enough to keep its right edge on the visible screen area, but
// never past that area's left edge. Without a screen the position stays.
QRect diagnosticsToggledFrame(const QRect& frame, const std::optional<QRect>& visibleArea, bool shown);

}  // namespace stagelayout

}  // namespace varn::ui
