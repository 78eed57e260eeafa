// A segmented picker: a row of equal segments of which exactly one is chosen. A click or
// the arrow keys choose a segment and report it through `activated`; `setCurrentIndex`
// only shows a choice made elsewhere and reports nothing. Main thread only.
#pragma once

#include <QStringList>
#include <QWidget>

namespace varn::ui {

class SegmentedControl final : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList& segments, QWidget* parent = nullptr);

    const QStringList& segments() const { return segments_; }
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    // The segment under a point, or -1.
    int segmentAt(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);
    QRectF segmentRect(int index) const;

    QStringList segments_;
    int current_ = -1;
};

}  // namespace varn::ui
