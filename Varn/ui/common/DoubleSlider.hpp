// A horizontal slider over a real-valued range. Qt's slider runs on integer positions: this
// one spreads `positions` steps across [lower, upper] and reports the user's moves as values
// through `valueEdited`. Showing a value the model holds (`setValue`) never reports anything,
// so a model -> slider -> model round trip cannot write a rounded value back, and a value
// outside the range is shown at the nearest end without being clamped in the model. Main
// thread only.
#pragma once

#include <QSlider>

namespace varn::ui {

class DoubleSlider final : public QSlider {
    Q_OBJECT

public:
    DoubleSlider(double lower, double upper, int positions = 1000, QWidget* parent = nullptr);

    double lower() const { return lower_; }
    double upper() const { return upper_; }
    int positions() const { return positions_; }

    // The position of a value (limited to the range; a non-finite value sits at the lower end)
    // and the value of a position.
    int positionOf(double value) const;
    double valueAt(int position) const;

    // Shows `value`; reports nothing.
    void setValue(double value);
    // The value of the handle's position.
    double value() const { return valueAt(QSlider::value()); }

Q_SIGNALS:
    // A move by the user (drag, click, wheel or keys), continuously while dragging.
    void valueEdited(double value);

private:
    double lower_;
    double upper_;
    int positions_;
};

}  // namespace varn::ui
