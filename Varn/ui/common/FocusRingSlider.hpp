// A horizontal slider that shows when it holds the keyboard focus: a ring in the accent colour
// around it. The desktop style draws little or nothing for a focused slider, and the arrow keys
// move a focused one, so a slider that takes the keys unseen changes a live setting unseen.
// The panels' sliders derive from it. Main thread only.
#pragma once

#include <QSlider>

namespace varn::ui {

class FocusRingSlider : public QSlider {
    Q_OBJECT

public:
    explicit FocusRingSlider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace varn::ui
