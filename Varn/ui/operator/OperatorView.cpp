#include "Varn/ui/operator/OperatorView.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/LinkBadge.hpp"
#include "Varn/ui/operator/OperatorControlsView.hpp"
#include "Varn/ui/operator/OperatorDiagnosticsView.hpp"
#include "Varn/ui/operator/OperatorStageCluster.hpp"
#include "Varn/ui/operator/OperatorStageLayout.hpp"
#include "Varn/ui/operator/RestoredPositionSheet.hpp"
#include "Varn/ui/operator/SheetOverlay.hpp"
#include "Varn/ui/settings/InitialFocusDefuser.hpp"
#include "core/base/UserDefaults.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

QWidget* verticalDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, withOpacity(p.color(QPalette::WindowText), 0.15));
    line->setPalette(p);
    return line;
}

}  // namespace

OperatorView::OperatorView(std::shared_ptr<OperatorModel> model, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      defaults_(defaults),
      feed_(std::make_unique<OperatorChangeFeed>(*model_)),
      showDiagnostics_(defaults.boolValue(showDiagnosticsKey, false))
{
    SheetOverlay::markSheetHost(this);

    columns_ = new QHBoxLayout(this);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(0);
    auto* controls = new OperatorControlsView(*model_, this);
    controls->setConnectionBadge(new LinkBadge(*model_, *feed_));
    controls_ = controls;
    columns_->addWidget(controls_);
    columns_->addWidget(verticalDivider(this));

    auto* stageFrame = new QWidget(this);
    auto* padding = new QVBoxLayout(stageFrame);
    const int side = int(stagelayout::stageSidePadding);
    const int top = int(stagelayout::stageTopPadding);
    padding->setContentsMargins(side, top, side, top);
    stage_ = new OperatorStageCluster(model_, *feed_, stageFrame);
    padding->addWidget(stage_);
    stageFrame->setMinimumWidth(int(stagelayout::stageMinimumWidth));
    stageFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    columns_->addWidget(stageFrame, 1);
    if (showDiagnostics_) {
        showDiagnostics_ = false;
        setShowDiagnostics(true);
    }

    connect(feed_.get(), &OperatorChangeFeed::changed, this, &OperatorView::refresh);
    // The setting is written on the main thread (the Developer menu, the settings window);
    // the change is taken on a later turn, never inside the store's notification.
    defaultsObserver_ = defaults_.addObserver([this](const std::string& key) {
        if (key != showDiagnosticsKey) return;
        QMetaObject::invokeMethod(
            this, [this] { setShowDiagnostics(defaults_.boolValue(showDiagnosticsKey, false)); },
            Qt::QueuedConnection);
    });
    refresh(OperatorChanges::all());
}

OperatorView::~OperatorView()
{
    defaults_.removeObserver(defaultsObserver_);
    // Deleted while on screen (the root view swapped it out): the session ends with it.
    if (isVisible() && model_->isRunning()) model_->stop();
    // The views go before the feed they listen to, the feed before the model it observes.
    delete restoreOverlay_.data();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    feed_.reset();
}

RestoredPositionSheet* OperatorView::restoredSheet() const
{
    return restoreOverlay_ ? qobject_cast<RestoredPositionSheet*>(restoreOverlay_->card()) : nullptr;
}

void OperatorView::flushChanges()
{
    feed_->flush();
}

void OperatorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (!model_->isRunning()) model_->start();
    windowResolved();
}

void OperatorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising the window hides it spontaneously: the session goes on.
    if (event->spontaneous()) return;
    if (model_->isRunning()) model_->stop();
}

void OperatorView::windowResolved()
{
    QPointer<OperatorView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        QWidget* window = self->window();
        window->setMinimumSize(stagelayout::minimumContentWidth(self->showDiagnostics_), window->minimumHeight());
        // A text field of the panels would otherwise take the keyboard focus as the window
        // opens or the columns change; checked once more on the turn after.
        QTimer::singleShot(0, self, [self] {
            if (self) self->dropTextFocus();
        });
    });
}

void OperatorView::dropTextFocus()
{
    QWidget* focus = window()->focusWidget();
    if (focus && isAncestorOf(focus) && InitialFocusDefuser::isTextField(focus)) focus->clearFocus();
}

void OperatorView::setShowDiagnostics(bool shown)
{
    if (shown == showDiagnostics_) return;
    showDiagnostics_ = shown;
    QWidget* window = this->window();
    // Taken before the column changes: a wider layout would stretch the window by itself.
    const QRect frame = window->geometry();
    if (shown) {
        diagnosticsDivider_ = verticalDivider(this);
        columns_->addWidget(diagnosticsDivider_);
        diagnostics_ = new OperatorDiagnosticsView(*model_, this);
        columns_->addWidget(diagnostics_);
    } else {
        delete diagnostics_;
        delete diagnosticsDivider_;
        diagnostics_ = nullptr;
        diagnosticsDivider_ = nullptr;
    }
    window->setMinimumSize(stagelayout::minimumContentWidth(shown), window->minimumHeight());
    // The window grows or shrinks by the column, kept on the visible screen area when it can
    // be; a maximised or full-screen window keeps its size.
    if (isVisible() && !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        std::optional<QRect> visible;
        if (QScreen* screen = window->screen()) visible = screen->availableGeometry();
        window->setGeometry(stagelayout::diagnosticsToggledFrame(frame, visible, shown));
    }
    if (isVisible()) windowResolved();
}

void OperatorView::refresh(const OperatorChanges& changes)
{
    if (changes.has(OperatorModel::Property::restorePrompt)) showRestorePrompt(model_->restorePrompt());
}

void OperatorView::showRestorePrompt(const std::optional<RestoredPositionPrompt>& prompt)
{
    if (prompt == shownPrompt_) return;
    shownPrompt_ = prompt;
    if (!prompt) {
        // The model closed the prompt (an answer, the session's end, the quit sequence): the
        // sheet only goes away; it never answers for the operator.
        delete restoreOverlay_.data();
        return;
    }
    if (!restoreOverlay_) restoreOverlay_ = new SheetOverlay(this);
    auto* sheet = new RestoredPositionSheet(*model_, *prompt);
    restoreOverlay_->present(
        sheet, [sheet] { sheet->keep(); }, [sheet] { sheet->confirmRezero(); });
}

}  // namespace varn::ui
