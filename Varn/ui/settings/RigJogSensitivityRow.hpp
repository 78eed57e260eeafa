// The sensitivity row under a rig-jog learn row: how far the rig moves per encoder detent,
// on a logarithmic slider from 0.005 to 0.5 degrees, with the step per detent and per turn
// (100 detents) and a reset to the default. Edits go through the MIDI input manager's map;
// the row is faded and disabled while the action is unbound. The owner calls refresh() when
// the manager's map changes. Main thread only.
#pragma once

#include "Varn/midi/MidiInputManager.hpp"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace varn::ui {

class RigJogSensitivityRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kMinStep = 0.005;
    static constexpr double kMaxStep = 0.5;
    // Slider positions across the two decades.
    static constexpr int kSliderSteps = 2000;

    RigJogSensitivityRow(MidiAction action, MidiInputManager& midi, QWidget* parent = nullptr);

    // The step shown: the bound step as stored, else the action's default.
    double shownStep() const;
    static int sliderPosition(double step);
    static double stepAt(int position);

    void refresh();

    QSlider* slider() const { return slider_; }
    QLabel* detentLabel() const { return perDetent_; }
    QLabel* turnLabel() const { return perTurn_; }
    QToolButton* resetButton() const { return reset_; }

private:
    void store(double step);

    MidiAction action_;
    MidiInputManager& midi_;
    QSlider* slider_;
    QLabel* perDetent_;
    QLabel* perTurn_;
    QToolButton* reset_;
};

}  // namespace varn::ui
