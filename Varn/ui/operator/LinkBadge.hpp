// The rig link's health at a glance, at the end of the controls panel's "Connection" row: a
// connector symbol (crossed out without a usable link) and one short line of text, both in
// the colour of the link's health. Reads the model's link and traffic readouts; changes
// nothing. Main thread only.
#pragma once

#include "Varn/operator/OperatorReadout.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include <QWidget>

class QLabel;

namespace varn::ui {

class LinkBadge final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QString text;
        QString symbol;
        NamedColour colour;
        bool operator==(const Look&) const = default;
    };
    // The first matching row: not connected, no signal, the selected rig lost (the emulation
    // standing in), emergency stop, watchdog, handshaking, else the label and the status rate
    // (blue for the emulation, else green).
    static Look lookFor(const OperatorReadout::Link& link, const OperatorReadout::Traffic& traffic);

    LinkBadge(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    QLabel* textLabel() const { return text_; }

private:
    void refresh(const OperatorChanges& changes);

    OperatorModel& model_;
    Look look_{{}, {}, NamedColour::orange};
    QLabel* symbol_;
    QLabel* text_;
};

}  // namespace varn::ui
