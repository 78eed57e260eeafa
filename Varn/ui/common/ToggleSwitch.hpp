// An on/off switch drawn as a sliding knob in a pill, for settings that take effect at once.
// A checkable button: `toggled` and `clicked(bool)` report changes as for any button.
// Main thread only.
#pragma once

#include <QAbstractButton>

namespace varn::ui {

class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace varn::ui
