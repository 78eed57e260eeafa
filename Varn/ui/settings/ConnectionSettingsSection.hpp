// Chooses which rig the control loop drives — one of the serial ports found under /dev at
// 250000 baud, or the built-in rig emulation ("Mock Arduino") — and shows the chosen target
// and the serial link's health, live. Works only through the connection service: reads its
// ports, target and link status, calls its select and rescan operations; opens nothing
// itself. Sits at the top of the rig and calibration settings. Main thread only.
#pragma once

#include "Varn/serial/RigConnectionService.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace varn::ui {

class RoundedBox;
class StatusDot;

class ConnectionSettingsSection final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kMockSelection = "mock";

    explicit ConnectionSettingsSection(RigConnectionService& connection, QWidget* parent = nullptr);
    ~ConnectionSettingsSection() override;

    // The health grid's cells in reading order.
    enum class Cell { linkRate, lastSeq, drivers, watchdog, eStop, trusted };
    static constexpr int kCellCount = 6;

    // The circle's colour for a target and its link status, first match wins.
    static QColor statusColour(const RigConnectionTarget& target, const RigLinkStatus& status);
    static QString subtitle(const RigConnectionTarget& target, const RigLinkStatus& status);
    // What the health grid's values are drawn on: its faint box over the window.
    static QColor gridSurface(const QPalette& palette);

    QComboBox* picker() const { return picker_; }
    QPushButton* rescanButton() const { return rescan_; }
    StatusDot* statusDot() const { return dot_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* cellValue(Cell cell) const { return cellValues_[int(cell)]; }
    QWidget* noPortsWarning() const { return noPorts_; }
    QWidget* emulationNote() const { return emulationNote_; }

private:
    void rebuildPicker();
    void selectCurrentTarget();
    void updateStatus();
    void choose(int index);

    RigConnectionService& connection_;
    RigConnectionService::ObserverId observer_ = 0;

    QComboBox* picker_;
    QPushButton* rescan_;
    StatusDot* dot_;
    QLabel* name_;
    QLabel* subtitle_;
    QLabel* cellValues_[kCellCount] = {};
    QWidget* noPorts_;
    QWidget* emulationNote_;
};

}  // namespace varn::ui
