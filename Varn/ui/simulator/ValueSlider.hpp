// A labelled slider for one real-valued setting: the label on the left, the current value
// on the right (formatted with a printf-style format after multiplying by a display scale,
// then the unit), the slider below. The slider runs on integer positions across the range;
// syncing it from the model never writes back, so a value the model holds beyond the range
// (a step test moves the subject's centre past the slider's end) stays as it is and the
// readout shows it unclamped. Main thread only.
#pragma once

#include "Varn/ui/simulator/Bindings.hpp"

#include <QWidget>

#include <string>

class QLabel;
class QSlider;

namespace varn::ui {

class ValueSlider final : public QWidget {
    Q_OBJECT

public:
    static constexpr int positions = 1000;

    ValueSlider(const QString& label, DoubleBinding value, double lower, double upper, const QString& unit,
                std::string spec, double displayScale, QWidget* parent = nullptr);

    // The readout for a value: the scaled value through the format, then a blank and the
    // unit when there is one.
    static QString valueText(double value, const std::string& spec, double displayScale, const QString& unit);
    // The slider position of a value (limited to the range) and the value of a position.
    int positionOf(double value) const;
    double valueAt(int position) const;

    // Reads the bound value again and shows it.
    void refresh();
    void setLabel(const QString& label);

    QString label() const;
    QString readout() const;
    QSlider* slider() const { return slider_; }
    double lower() const { return lower_; }
    double upper() const { return upper_; }

private:
    DoubleBinding value_;
    double lower_;
    double upper_;
    QString unit_;
    std::string spec_;
    double displayScale_;
    QLabel* label_ = nullptr;
    QLabel* readout_ = nullptr;
    QSlider* slider_ = nullptr;
    bool shown_ = false;
    double shownValue_ = 0;
};

}  // namespace varn::ui
