// The simulator window's own look on top of the shared theme and drawing helpers: its dark
// palette, the dark panel surface with its faint border and the colours of ratings and
// grades. Main thread only.
#pragma once

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "core/sim/TuningScorecard.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QComboBox;
class QPainter;

namespace varn::ui {

// The dark palette the simulator's panels are drawn for.
QPalette simulatorPalette();

// The simulator's palette for the windows that pop up over it (lists of pickers, info
// popovers): a raised dark surface with the same light text.
QPalette popoverPalette();
// Gives a picker's pop-up list the popover palette: a popup is a window of its own and would
// otherwise take the application's light palette.
void useDarkPopup(QComboBox* picker);

// The secondary text colour of the simulator's palette.
QColor secondaryColour();

// An opaque grey of the given white level, 0 to 1 (the panel fills).
QColor greyLevel(double level);

// A panel: a rounded rectangle filled with an opaque grey and bordered by a 1-point line of
// white at 10 % opacity, the border drawn inside the rectangle.
void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius, double whiteLevel);

// poor red, ok orange, good green.
QColor ratingColour(MetricRating rating);
// Green from 80, orange from 60, red below (a NaN is red).
QColor gradeColour(double overall);

// A rate rounded to the nearest whole number, halves away from zero; "—" for a value that
// is not finite or does not fit a 64-bit integer.
QString wholeNumberText(double value);

}  // namespace varn::ui
