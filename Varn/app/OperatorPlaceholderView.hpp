// A stand-in for the operator window while its full views are not in place: one panel with the
// operator session's essential state (session, camera, perception, rig link, tracking and the
// emergency stop) and the latest event-log lines, and the emergency-stop button. Like the real
// window it owns the life of the session: it starts the model's session when it comes on screen
// and stops it when it really leaves (a minimised window keeps it running).
// Main thread only.
#pragma once

#include "Varn/operator/OperatorModel.hpp"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace varn {
class RigConnectionService;
}

namespace varn::ui {
class ScreenPresence;
class StatusDot;
}  // namespace varn::ui

namespace varn {

class OperatorPlaceholderView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int logLines = 8;

    // The model and the service must outlive the view.
    OperatorPlaceholderView(OperatorModel& model, RigConnectionService& connection, QWidget* parent = nullptr);
    ~OperatorPlaceholderView() override;

    // The shown texts, for tests.
    QString sessionText() const;
    QString linkText() const;
    QPushButton* eStopButton() const { return eStop_; }

private:
    void scheduleRefresh();
    void refresh();

    OperatorModel& model_;
    RigConnectionService& connection_;
    OperatorModel::ObserverId observer_ = 0;
    ui::ScreenPresence* presence_ = nullptr;
    QTimer refreshTimer_;
    bool refreshPending_ = false;

    QLabel* session_ = nullptr;
    QLabel* camera_ = nullptr;
    QLabel* perception_ = nullptr;
    ui::StatusDot* linkDot_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* tracking_ = nullptr;
    QLabel* log_ = nullptr;
    QPushButton* eStop_ = nullptr;
};

}  // namespace varn
