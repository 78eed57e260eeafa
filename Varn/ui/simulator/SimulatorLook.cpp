/*
 * Supplies the simulator window with its dark palette and with the colours, panel painting and
 * number text used on it. The palettes are built afresh on each call and nothing is kept between
 * calls; the popover palette starts from the main one, so a change there carries over. Ratings and
 * grades draw on the same three named colours.
 */
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include "core/base/Format.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace varn::ui {

QPalette simulatorPalette()
{
    QPalette p;
    const QColor text(236, 236, 240);
    const QColor disabledText(112, 112, 118);
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(22, 22, 24));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(62, 62, 66));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(84, 84, 88));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(46, 46, 50));
    p.setColor(QPalette::Dark, QColor(18, 18, 20));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(52, 52, 56));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(128, 128, 134));
    p.setColor(QPalette::Link, QColor(10, 132, 255));
    // Setting a role without a group, as above, writes it for all groups, the disabled one
    // included, so these overrides have to come last.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(48, 48, 52));
    return p;
}

QPalette popoverPalette()
{
    QPalette p = simulatorPalette();
    // Lighter than the cards it opens over, so its edge and arrow read against them.
    const QColor surface(56, 56, 61);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, QColor(64, 64, 69));
    return p;
}

void useDarkPopup(QComboBox* picker)
{
    // picker must not be null. The list and the window that holds it each get the palette, as each
    // paints with its own.
    QAbstractItemView* list = picker->view();
    list->setPalette(popoverPalette());
    list->window()->setPalette(popoverPalette());
}

QColor secondaryColour()
{
    return secondaryText(simulatorPalette());
}

QColor greyLevel(double level)
{
    // Levels outside 0 to 1 are clamped first; 0.06 gives 15.3, rounded to 15.
    const int v = int(std::lround(std::clamp(level, 0.0, 1.0) * 255));
    return QColor(v, v, v);
}

void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius, double whiteLevel)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(greyLevel(whiteLevel));
    painter.drawRoundedRect(rect, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.10), 1));
    // A pen is centred on its path, so moving the path in by half its width keeps the whole line
    // inside rect; the radius shrinks by the same half to keep the corners concentric.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

QColor ratingColour(MetricRating rating)
{
    switch (rating) {
    case MetricRating::poor: return colour(NamedColour::red);
    case MetricRating::ok: return colour(NamedColour::orange);
    case MetricRating::good: return colour(NamedColour::green);
    }
    return colour(NamedColour::red);
}

QColor gradeColour(double overall)
{
    if (overall >= 80) return colour(NamedColour::green);
    if (overall >= 60) return colour(NamedColour::orange);
    return colour(NamedColour::red);
}

QString wholeNumberText(double value)
{
    // The bound lies just under 2^63, about 9.22e18, so llround() cannot overflow; NaN needs the
    // first test because it compares false with any number.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return missingValue();
    return QString::number(static_cast<long long>(std::llround(value)));
}

}  // namespace varn::ui
