// The small window that shows a help text when an info button is clicked: the text in the
// callout font, wrapped at a fixed width and as tall as the text needs, on the desktop's
// popup surface. It closes on a click outside or Escape and deletes itself when closed.
// `showBeside` presents it as a bubble beside its button instead, with an arrow pointing at
// the button, in the palette it was given. Main thread only.
#pragma once

#include <QFrame>
#include <QPainterPath>

class QLabel;

namespace varn::ui {

class HelpPopover final : public QFrame {
    Q_OBJECT

public:
    enum class ArrowEdge { none, left, right };
    static constexpr int arrowLength = 8;

    // `textWidth` is the width of the text column; `padding` surrounds it on every edge (the
    // frame's line included).
    // `anchor` is the button that opens the popover: a press on it while the popover is open
    // only closes the popover, so the button's click does not open it again at once.
    HelpPopover(const QString& text, int textWidth, int padding, QWidget* anchor);

    QLabel* label() const { return label_; }

    // Shows the popover on the anchor's trailing side, or on its leading side where `bounds`
    // (global coordinates) or the screen end there, centred on the anchor's height and kept
    // within both, the arrow on the anchor's middle.
    void showBeside(const QRect& bounds);
    ArrowEdge arrowEdge() const { return arrowEdge_; }
    // The arrow's tip in the popover's coordinates.
    QPoint arrowTip() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPainterPath bubble() const;

    QWidget* anchor_;
    QLabel* label_;
    int padding_;
    ArrowEdge arrowEdge_ = ArrowEdge::none;
    int arrowY_ = 0;
};

}  // namespace varn::ui
