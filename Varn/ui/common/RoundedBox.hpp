// A padded box on a filled rounded rectangle: notices, grouped sections, readout grids.
// Give it a layout as to any widget; the padding is its contents margins. Main thread only.
#pragma once

#include <QColor>
#include <QFrame>

namespace varn::ui {

class RoundedBox final : public QFrame {
    Q_OBJECT

public:
    RoundedBox(const QColor& fill, double cornerRadius, int padding, QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_;
};

}  // namespace varn::ui
