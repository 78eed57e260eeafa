// The restored-position prompt on screen: where the rig believes it points after a
// reconnect, the warning that its motors are released, and the two answers — keep the
// restored angles (Escape) or declare the hand-turned pose the new zero (Return). The sheet
// decides nothing: each answer is an operation of the model, which closes the prompt.
// Main thread only.
#pragma once

#include "Varn/operator/OperatorModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace varn::ui {

class RestoredPositionSheet final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 470;

    // "%.2f°" of the pan angle brought into [0, 360) after rounding, so neither "-0.00°"
    // nor "360.00°" is ever shown.
    static QString panText(double panDeg);
    // "%+.2f°" of the tilt angle, with a rounded zero shown as "+0.00°".
    static QString tiltText(double tiltDeg);
    static QString tiltLimitNote(double tiltLimitDeg, bool atLimit);
    static QString title(const RestoredPositionPrompt& prompt);
    static QString explanation(const RestoredPositionPrompt& prompt);

    RestoredPositionSheet(OperatorModel& model, const RestoredPositionPrompt& prompt, QWidget* parent = nullptr);

    const RestoredPositionPrompt& prompt() const { return prompt_; }
    QPushButton* keepButton() const { return keep_; }
    QPushButton* rezeroButton() const { return rezero_; }

    // The answers, as the buttons and the keys give them.
    void keep();
    void confirmRezero();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    OperatorModel& model_;
    RestoredPositionPrompt prompt_;
    QPushButton* keep_;
    QPushButton* rezero_;
};

}  // namespace varn::ui
