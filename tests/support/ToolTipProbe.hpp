// Hovers, in effect, over every widget under a root whose tooltip runs past 80 characters,
// and measures the tooltip the application shows for it.
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include <vector>

namespace varn::test {

struct ShownToolTip {
    QString text;  // the widget's tooltip
    int width = 0;  // the shown tooltip's width in pixels; 0 when none showed
};

inline std::vector<ShownToolTip> showLongToolTips(QWidget* root)
{
    std::vector<ShownToolTip> shown;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (w->toolTip().size() <= 80) continue;
        const QPoint centre = w->rect().center();
        QHelpEvent hover(QEvent::ToolTip, centre, w->mapToGlobal(centre));
        QApplication::sendEvent(w, &hover);
        ShownToolTip tip{w->toolTip(), 0};
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) tip.width = top->width();
        shown.push_back(tip);
        QToolTip::hideText();
    }
    return shown;
}

}  // namespace varn::test
