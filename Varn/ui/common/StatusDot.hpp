// A small filled circle in a status colour (link health, a connected device). Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

namespace varn::ui {

class StatusDot final : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(int diameter, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_ = Qt::gray;
};

}  // namespace varn::ui
