// A pair of small arrow buttons, up over down, that step a value next to a text field.
// Holding a button repeats. The owner applies the step and its bounds; the stepper only
// reports the direction (+1 up, -1 down). Main thread only.
#pragma once

#include <QWidget>

class QToolButton;

namespace varn::ui {

class Stepper final : public QWidget {
    Q_OBJECT

public:
    explicit Stepper(QWidget* parent = nullptr);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

Q_SIGNALS:
    void stepped(int direction);

private:
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace varn::ui
