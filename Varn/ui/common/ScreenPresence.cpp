#include "Varn/ui/common/ScreenPresence.hpp"

#include <QEvent>
#include <QWidget>

namespace varn::ui {

ScreenPresence::ScreenPresence(QWidget* view, std::function<void()> onAppear, std::function<void()> onDisappear)
    : QObject(view), onAppear_(std::move(onAppear)), onDisappear_(std::move(onDisappear))
{
    view->installEventFilter(this);
}

bool ScreenPresence::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous show and hide events come from the window system: a minimised or restored
    // window, another virtual desktop. Only the application's own showing and hiding counts.
    if (!event->spontaneous()) {
        if (event->type() == QEvent::Show && !present_) {
            present_ = true;
            if (onAppear_) onAppear_();
        } else if (event->type() == QEvent::Hide && present_) {
            present_ = false;
            if (onDisappear_) onDisappear_();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace varn::ui
