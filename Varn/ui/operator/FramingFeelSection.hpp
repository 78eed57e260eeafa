// The "Framing feel" card's content in the controls panel: four sliders that set the
// character of the automatic framing (smoothness, stillness zone, lead room, responsiveness),
// each with its value in words or numbers, then the two framing-bias controls that hold the
// subject off centre left/right and up/down, each with a slider, nudge buttons that repeat
// while held, and "Re-center" while off centre. Every control writes the operator model at
// once; the section follows the model, whoever changes it. Main thread only; the model must
// outlive it.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class QToolButton;

namespace varn::ui {

class DoubleSlider;
class InfoButton;

class FramingFeelSection final : public QWidget {
    Q_OBJECT

public:
    static constexpr double nudgeStep = 0.02;
    static constexpr double biasLimit = 0.4;

    struct FeelBlock {
        QLabel* value = nullptr;
        DoubleSlider* slider = nullptr;
        InfoButton* info = nullptr;
    };
    struct BiasBlock {
        QLabel* value = nullptr;
        DoubleSlider* slider = nullptr;
        QToolButton* minus = nullptr;
        QToolButton* plus = nullptr;
        QPushButton* recenter = nullptr;
        InfoButton* info = nullptr;
    };
    enum Feel { smoothness, stillnessZone, leadRoom, responsiveness };

    explicit FramingFeelSection(OperatorModel& model, QWidget* parent = nullptr);

    const FeelBlock& feel(Feel which) const { return feel_[std::size_t(which)]; }
    const BiasBlock& framingBias() const { return bias_[0]; }
    const BiasBlock& headroom() const { return bias_[1]; }

private:
    void addFeelBlock(Feel which, const QString& title, const QString& symbol, const QString& help,
                      const QString& leftLabel, const QString& rightLabel);
    void addBiasBlock(int index, const QString& title, const QString& help, const QString& minusTip,
                      const QString& plusTip);
    double feelValue(Feel which) const;
    void setFeelValue(Feel which, double value);
    double biasValue(int index) const;
    void refreshFeel(Feel which);
    void refreshBias(int index);

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    std::array<FeelBlock, 4> feel_;
    std::array<BiasBlock, 2> bias_;
};

}  // namespace varn::ui
