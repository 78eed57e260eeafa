// The band of live readouts between the camera preview and the saved framings bar: what the
// tracker does (STATE, SUBJECT, LEAD), what the loop commands (COMMANDED PAN, HEADING), what
// the rig reports (RIG, FEEDBACK P/T) and which health flags are up, with "Unlock" as its one
// control. One row when wide; two rows with aligned columns when regular or compact. Every
// cell keeps its place in every state. Reads the model's 12 Hz readouts; keeps nothing of
// its own. Main thread only.
#pragma once

#include "Varn/operator/OperatorReadout.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"
#include "Varn/ui/operator/OperatorStageLayout.hpp"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace varn::ui {

class CapsuleBadge;

// What the strip shows for one set of readouts.
struct CommandStripContent {
    struct Text {
        QString text;
        Tone tone = Tone::secondary;
        bool operator==(const Text&) const = default;
    };
    struct Badge {
        QString text;
        bool shown = false;
        QString tooltip;
        bool operator==(const Badge&) const = default;
    };

    Text state;
    // Why the rig stands still while tracking is on, when the engine holds it; empty otherwise.
    QString stateTooltip;
    Text subject;
    Text lead;
    Text commandedPan;
    // Why no command is shown (the rig is lost); empty otherwise.
    QString commandedTooltip;
    Text heading;
    Text rig;
    QString rigTooltip;
    Text feedbackPan;
    Text feedbackTilt;
    QString feedbackTooltip;
    std::array<Badge, 5> badges;
    bool unlockShown = false;
    // "—" shows while no health badge does.
    bool healthPlaceholder = true;

    static CommandStripContent of(const OperatorReadout::State& state, const OperatorReadout::Motion& motion,
                                  const OperatorReadout::Link& link, bool tiltMotorEnabled, bool panMotorEnabled);
    bool operator==(const CommandStripContent&) const = default;
};

class OperatorCommandStrip final : public QWidget {
    Q_OBJECT

public:
    using SizeClass = StripSizeClass;

    struct Spacing {
        int item;           // between the members of a group
        int separatorGap;   // each side of a separator line
        int trailing;       // the flexible spacer's minimum length
        int firstColumn;    // two-row layouts: width of the first column
    };
    static Spacing spacingFor(SizeClass size);

    OperatorCommandStrip(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent = nullptr);

    void setSizeClass(SizeClass size);
    SizeClass sizeClass() const { return size_; }
    const CommandStripContent& content() const { return content_; }

    QPushButton* unlockButton() const { return unlock_; }
    QLabel* valueLabel(const QString& title) const;
    CapsuleBadge* badge(int index) const { return badges_[std::size_t(index)]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The values' colours are made for the palette: shown again in a changed one.
    void changeEvent(QEvent* event) override;

private:
    void refresh(const OperatorChanges& changes);
    void show(const CommandStripContent& content);
    void rebuildLayout();
    QWidget* cell(const QString& title, int minimumWidth);
    QWidget* separator();

    OperatorModel& model_;
    SizeClass size_ = SizeClass::compact;
    CommandStripContent content_;
    bool shown_ = false;

    QWidget* statePair_;
    QWidget* stateCell_;
    QPushButton* unlock_;
    QWidget* subjectCell_;
    QWidget* leadCell_;
    QWidget* commandedCell_;
    QWidget* headingCell_;
    QWidget* rigCell_;
    QWidget* feedbackCell_;
    QWidget* health_;
    QLabel* healthPlaceholder_;
    std::array<CapsuleBadge*, 5> badges_{};
    std::array<QWidget*, 3> separators_{};
};

}  // namespace varn::ui
