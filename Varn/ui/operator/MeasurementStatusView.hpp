// The four looks of a measurement the operator starts from a side panel (the field-of-view
// calibration, the latency step test), one at a time: the idle look the caller supplies (its
// start button); while running, a small spinner, a caption ("Calibrating…") and a Cancel
// button; the success text in green with a check mark; the failure reason in orange with a
// warning sign, wrapping over as many lines as it needs. The view only shows a state; the
// caller wires the buttons. Main thread only.
#pragma once

#include "Varn/operator/OperatorModelTypes.hpp"

#include <QWidget>

#include <functional>

class QPushButton;

namespace varn::ui {

class SymbolLabel;

class MeasurementStatusView final : public QWidget {
    Q_OBJECT

public:
    enum class Look { idle, running, success, failed };

    MeasurementStatusView(QWidget* idleLook, const QString& runningText, QWidget* parent = nullptr);

    template <class Success>
    void setState(const MeasurementState<Success>& state, const std::function<QString(const Success&)>& successText)
    {
        if (state.isIdle()) showLook(Look::idle, {});
        else if (state.isRunning()) showLook(Look::running, {});
        else if (const auto* done = std::get_if<typename MeasurementState<Success>::Succeeded>(&state.value))
            showLook(Look::success, successText(done->value));
        else
            showLook(Look::failed,
                     QString::fromStdString(std::get<typename MeasurementState<Success>::Failed>(state.value).reason));
    }

    Look look() const { return look_; }
    QWidget* idleLook() const { return idle_; }
    QWidget* runningLook() const { return running_; }
    QPushButton* cancelButton() const { return cancel_; }
    SymbolLabel* resultLabel() const { return result_; }

private:
    void showLook(Look look, const QString& resultText);

    Look look_ = Look::idle;
    QWidget* idle_;
    QWidget* running_;
    QPushButton* cancel_;
    SymbolLabel* result_;
};

}  // namespace varn::ui
