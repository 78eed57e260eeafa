// The small window that shows a help text when an info button is clicked: the text in the
// callout font, wrapped at a fixed width and as tall as the text needs, on the desktop's
// popup surface. It closes on a click outside or Escape and deletes itself when closed.
// Main thread only.
#pragma once

#include <QFrame>

class QLabel;

namespace varn::ui {

class HelpPopover final : public QFrame {
    Q_OBJECT

public:
    // `textWidth` is the width of the text column; `padding` surrounds it on every edge (the
    // frame's line included).
    // `anchor` is the button that opens the popover: a press on it while the popover is open
    // only closes the popover, so the button's click does not open it again at once.
    HelpPopover(const QString& text, int textWidth, int padding, QWidget* anchor);

    QLabel* label() const { return label_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* anchor_;
    QLabel* label_;
};

}  // namespace varn::ui
