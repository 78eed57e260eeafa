// One row of the MIDI-learn list: the action's label, what it is bound to, a Learn button (off
// while MIDI is unavailable) and an unbind button. Learning and unbinding go through the MIDI input manager; the owner calls
// refresh() when the manager's map or learn state changes. Main thread only.
#pragma once

#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/ui/settings/MidiActionUI.hpp"

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace varn::ui {

class MidiLearnRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 132;

    MidiLearnRow(MidiActionUI item, MidiInputManager& midi, QWidget* parent = nullptr);

    // "CC #7", "CC ch0 #7", "Note 60", "Note ch9 60" (channels as stored, 0 to 15).
    static QString bindingText(const MidiSourceID& source);

    void refresh();

    const MidiActionUI& item() const { return item_; }
    QLabel* bindingLabel() const { return binding_; }
    QPushButton* learnButton() const { return learn_; }
    QToolButton* unbindButton() const { return unbind_; }

private:
    MidiActionUI item_;
    MidiInputManager& midi_;
    QLabel* binding_;
    QPushButton* learn_;
    QToolButton* unbind_;
    QString learnHelp_;
};

}  // namespace varn::ui
