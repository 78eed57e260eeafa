// A padded box on a filled rounded rectangle: notices, grouped sections, readout grids.
// It lays out its content in its own box layout, inset by the padding. Main thread only.
#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QFrame>

namespace varn::ui {

class RoundedBox final : public QFrame {
    Q_OBJECT

public:
    RoundedBox(const QColor& fill, double cornerRadius, int padding, QBoxLayout::Direction direction,
               QWidget* parent = nullptr);

    // Where the content goes.
    QBoxLayout* content() const { return content_; }

    void setFill(const QColor& fill);
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_;
    QBoxLayout* content_;
};

}  // namespace varn::ui
