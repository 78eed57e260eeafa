// A labelled slider for one real-valued setting: the label on the left, the current value
// on the right (formatted with a printf-style format after multiplying by a display scale,
// then the unit), the slider below. The slider runs on integer positions across its span;
// syncing it from the model never writes back. A value the model holds beyond the range (a
// step test moves the subject's centre past the slider's end) stretches the span by whole
// range widths on that side, so the handle still shows where the value lies instead of
// sitting at the end while the value walks on; the span returns to the range once the value
// does, never while the handle is held. Main thread only.
#pragma once

#include "Varn/ui/simulator/Bindings.hpp"

#include <QWidget>

#include <string>
#include <utility>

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
    // The slider position of a value (limited to the span) and the value of a position.
    int positionOf(double value) const;
    double valueAt(int position) const;
    // The range stretched by whole range widths until it holds `value` (the range itself for
    // a value within it or not finite).
    static std::pair<double, double> spanFor(double value, double lower, double upper);

    // Reads the bound value again and shows it.
    void refresh();
    void setLabel(const QString& label);

    QString label() const;
    QString readout() const;
    QSlider* slider() const { return slider_; }
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    // The span the slider runs across now.
    double spanLower() const { return span_.first; }
    double spanUpper() const { return span_.second; }

private:
    DoubleBinding value_;
    double lower_;
    double upper_;
    std::pair<double, double> span_;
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
