// The operator window's content: the controls panel on the left, the stage in the middle
// and, while the setting "app.showDiagnostics" is on, the live diagnostics column on the
// right. It owns the life of the operator session (started when the view comes on screen,
// stopped when it leaves; a minimised window keeps it running), keeps its window's minimum
// width in step with the columns shown (and its width when the diagnostics column is
// toggled), and shows the restored-position prompt as a sheet inside the window while the
// model holds one.
//
// Main thread only. Build it with the session model and the user defaults; it keeps the
// model alive for as long as it exists.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace varn {
class UserDefaults;
}

class QHBoxLayout;

namespace varn::ui {

class OperatorStageCluster;
class RestoredPositionSheet;
class SheetOverlay;

class OperatorView final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* showDiagnosticsKey = "app.showDiagnostics";

    OperatorView(std::shared_ptr<OperatorModel> model, UserDefaults& defaults, QWidget* parent = nullptr);
    ~OperatorView() override;

    OperatorModel& model() const { return *model_; }
    OperatorChangeFeed& feed() const { return *feed_; }
    bool showsDiagnostics() const { return showDiagnostics_; }
    OperatorStageCluster* stage() const { return stage_; }
    QWidget* controlsPanel() const { return controls_; }
    QWidget* diagnosticsPanel() const { return diagnostics_; }
    // The open restored-position sheet, if any.
    RestoredPositionSheet* restoredSheet() const;

    // Hands pending model changes to the views now (tests and pictures).
    void flushChanges();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh(const OperatorChanges& changes);
    void setShowDiagnostics(bool shown);
    void windowResolved();
    void dropTextFocus();
    void showRestorePrompt(const std::optional<RestoredPositionPrompt>& prompt);

    std::shared_ptr<OperatorModel> model_;
    UserDefaults& defaults_;
    uint64_t defaultsObserver_ = 0;
    std::unique_ptr<OperatorChangeFeed> feed_;
    bool showDiagnostics_ = false;
    QHBoxLayout* columns_;
    QWidget* controls_;
    OperatorStageCluster* stage_;
    QWidget* diagnosticsDivider_ = nullptr;
    QWidget* diagnostics_ = nullptr;
    QPointer<SheetOverlay> restoreOverlay_;
    std::optional<RestoredPositionPrompt> shownPrompt_;
};

}  // namespace varn::ui
