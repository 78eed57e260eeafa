// An on/off switch with a label of a symbol and a text: the label on the left, the switch
// on the right, the switch's track filled with the tint while on. A click anywhere on the
// row flips it; `clicked(bool)` reports the user's flips, `setChecked` does not. Main
// thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace varn::ui {

class SwitchToggle final : public QAbstractButton {
    Q_OBJECT

public:
    SwitchToggle(const QString& text, const QString& symbol, const QColor& tint, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor tint_;
};

}  // namespace varn::ui
