// A small spinning indicator for work in progress of unknown length (a MIDI-learn waiting
// for a control, an export being written). Turns only while visible. Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace varn::ui {

class BusyIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int phase_ = 0;
};

}  // namespace varn::ui
