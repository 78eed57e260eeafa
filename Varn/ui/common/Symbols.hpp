// Symbols by name, as the windows ask for them ("lock.fill", "exclamationmark.triangle.fill",
// "camera.fill" …): each name maps to a monochrome icon of the desktop's Adwaita theme, tinted
// in the colour the role asks for, or to a text glyph when the theme is not installed. Main
// thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace varn::ui {

// A square pixmap of `pixelSize` device-independent pixels; never null (an unknown name draws
// a small dot so the layout keeps its place).
QPixmap symbolPixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& name, const QColor& tint, int pixelSize = 16);

// The symbol of a button that also has a text: the symbol, then a clear gap, so that it does
// not touch the label (the style's own gap is a bare 4 px). Its size is labelledSymbolSize.
inline constexpr int labelledSymbolGap = 3;
QIcon labelledSymbolIcon(const QString& name, const QColor& tint, int pixelSize);
inline QSize labelledSymbolSize(int pixelSize) { return {pixelSize + labelledSymbolGap, pixelSize}; }

// Whether `name` has a mapping (for tests and for logging an unmapped name once).
bool hasSymbol(const QString& name);

}  // namespace varn::ui
