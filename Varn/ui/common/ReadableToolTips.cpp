/*
 * Re-shows plain-text tooltips with line breaks added, filling each line greedily with words. The
 * filter sees the events of the whole application, but swallows a tooltip event only when wrapping
 * has changed the text; otherwise normal handling goes on.
 */
#include "Varn/ui/common/ReadableToolTips.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace varn::ui {

void ReadableToolTips::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The filter is made a direct child of the application, so finding such a child means it is
    // already installed.
    if (!app || app->findChild<ReadableToolTips*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new ReadableToolTips(app));
}

QString ReadableToolTips::wrapped(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A line's first word is taken unmeasured, so an over-wide word never leaves an empty
            // line before it. At width 100 with 4-pixel spaces, words of 60 and 30 share a line
            // (94); a further 20 would make 118 and starts the next.
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        // Runs for an empty paragraph too, which keeps the text's blank lines.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

bool ReadableToolTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const QString text = widget->toolTip();
    // A widget without a tooltip of its own may show one for a part of itself: its business.
    if (text.isEmpty() || Qt::mightBeRichText(text)) return false;
    const QString lines = wrapped(text, QToolTip::font(), maxTextWidth);
    if (lines == text) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), lines, widget, QRect(), widget->toolTipDuration());
    return true;
}

}  // namespace varn::ui
