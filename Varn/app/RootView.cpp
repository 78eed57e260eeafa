/*
 * Switches the window between two modes that never hold their content at the same time. A write to
 * the persisted flag, or the view coming on screen, posts handleModeChange(), which compares the
 * requested mode with shownMode_, releases the old side and builds the new one through the parts_
 * factories. Posted tasks reach the view through a weak reference to self_, so they do nothing
 * once it is gone. Content is deleted before the model it shows, on a mode change, at termination
 * and in the destructor.
 */
#include "Varn/app/RootView.hpp"

#include "Varn/app/KelvoApp.hpp"
#include "Varn/app/OperatorContent.hpp"
#include "Varn/simulator/SimulatorSession.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/common/ScreenPresence.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/simulator/HelpView.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"
#include "core/sim/SimulatorModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn {

using namespace ui;

RootView::RootView(RootServices services, Parts parts, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), parts_(std::move(parts)), self_(std::make_shared<RootView*>(this))
{
    // Only empty fields are filled in, so a caller can replace one factory and keep the others,
    // and handleModeChange() can call all three without checking them.
    if (!parts_.makeOperatorModel) {
        parts_.makeOperatorModel = [](const RootServices& s) {
            auto model = OperatorModel::create(OperatorModel::Services{s.midi, s.calibration, s.connection, *s.flight,
                                                                       s.defaults, s.mainQueue, SystemClock::shared(),
                                                                       s.emergencyStop, nullptr, s.rigClaim});
            if (s.virtualRig) model->useVirtualRig();
            return model;
        };
    }
    if (!parts_.makeSimulator) {
        parts_.makeSimulator = [](const RootServices& s) {
            // The simulator's rig link gets the same latch and claim objects as the operator
            // model, which is how an emergency stop survives a change of mode.
            SimulatorRigLink::Shared shared;
            shared.emergencyStop = s.emergencyStop;
            shared.rigClaim = s.rigClaim;
            return std::make_unique<SimulatorSession>(s.calibration, s.connection, s.mainQueue, nullptr, nullptr,
                                                      std::move(shared));
        };
    }
    if (!parts_.makeOperatorContent) parts_.makeOperatorContent = &makeOperatorContent;

    setAutoFillBackground(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    header_ = buildHeader();
    headerDivider_ = horizontalDivider(this);
    layout_->addWidget(header_);
    layout_->addWidget(headerDivider_);
    // Both stay hidden until handleModeChange() has settled on a mode, so the header does not show
    // above an operator window.
    header_->hide();
    headerDivider_->hide();

    // The flag may be written on any thread; the change is handled on the main queue.
    flagObserver_ = services_.defaults.addObserver(
        [weak = std::weak_ptr(self_), queue = &services_.mainQueue](const std::string& key) {
            // The observer hears of every key, so other settings are dropped here before anything
            // is queued.
            if (key != AppFlags::showSimulatorKey) return;
            queue->post([weak] {
                if (const auto self = weak.lock()) (*self)->handleModeChange();
            });
        });

    presence_ = new ScreenPresence(
        this,
        [this] {
            services_.midi.open();
            // The first appearance builds the mode of that moment; a later one catches up with
            // a change made while the view was away.
            scheduleModeChange();
        },
        {});
}

RootView::~RootView()
{
    // The observer goes first so that no new task is posted; resetting self_ then disarms those
    // already in the queue. Only after that are the sheet, the content and the models taken down.
    services_.defaults.removeObserver(flagObserver_);
    self_.reset();
    setShowHelp(false);
    releaseContent();
    operatorModel_.reset();
    simulator_.reset();
}

RootView::AppMode RootView::requestedMode() const
{
    return AppFlags::showSimulator(services_.defaults) ? AppMode::developer : AppMode::operatorMode;
}

// Built once and kept for the life of the view; a mode change only shows or hides it.
QWidget* RootView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette bar = header->palette();
    // A factor of 106 divides the brightness by 1.06, so a value of 212 becomes 200, just enough
    // to set the bar off from the content.
    bar.setColor(QPalette::Window, bar.color(QPalette::Window).darker(106));
    header->setPalette(bar);

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);

    auto* icon = new QLabel(header);
    icon->setPixmap(symbolPixmap("wrench.and.screwdriver.fill", colour(NamedColour::orange), 20, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = new QLabel("Developer · Tuning Simulator", header);
    styleLabel(title, TextStyle::headline, QFont::DemiBold);
    auto* subtitle = new QLabel("Synthetic subject — not the live camera", header);
    styleLabel(subtitle, TextStyle::caption, QFont::Normal, TextTone::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    helpButton_ = symbolButton("questionmark.circle", palette().color(QPalette::WindowText),
                               QFontInfo(ui::font(TextStyle::title3)).pixelSize(), "Help & legend — what everything means",
                               header);
    connect(helpButton_, &QAbstractButton::clicked, this, [this] { setShowHelp(true); });
    row->addWidget(helpButton_, 0, Qt::AlignVCenter);

    auto* exit = new QPushButton(labelledSymbolIcon("arrow.uturn.backward", palette().color(QPalette::ButtonText), 14),
                                 "Exit to Operator", header);
    exit->setIconSize(labelledSymbolSize(14));
    exit->setToolTip("Return to the operator app (Ctrl+Alt+S)");
    // Only the flag is written here. The defaults observer posts the change, so the header is not
    // hidden while its own button is still delivering the click.
    connect(exit, &QPushButton::clicked, this,
            [this] { services_.defaults.setBool(AppFlags::showSimulatorKey, false); });
    exitButton_ = exit;
    row->addWidget(exit, 0, Qt::AlignVCenter);
    return header;
}

HelpView* RootView::helpSheet() const
{
    return helpSheet_.data();
}

// Safe to call repeatedly in either direction: showing keeps a sheet that is already open, and
// hiding without one does nothing.
void RootView::setShowHelp(bool show)
{
    if (!show) {
        // Rejecting emits finished, whose handler clears helpSheet_, so showHelp() is false when
        // this returns.
        if (helpSheet_) helpSheet_->reject();
        return;
    }
    if (helpSheet_) return;
    helpSheet_ = new HelpView(window());
    helpSheet_->setWindowModality(Qt::WindowModal);
    helpSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Cleared here rather than left to the QPointer, because the deletion requested by
    // WA_DeleteOnClose may come later than the signal.
    connect(helpSheet_, &QDialog::finished, this, [this] { helpSheet_ = nullptr; });
    helpSheet_->open();
}

void RootView::prepareForQuit()
{
    // There is no operator model in developer mode or before the first appearance, and then there
    // is nothing to prepare.
    if (operatorModel_) operatorModel_->prepareForQuit();
}

void RootView::willTerminate()
{
    if (terminated_) return;
    // Set before the teardown, because handleModeChange() tests it: a mode change still in the
    // queue must not build new content afterwards.
    terminated_ = true;
    // Drivers off and the port closed (at most 2 s), the session's threads ended.
    if (operatorModel_) operatorModel_->willTerminate();
    setShowHelp(false);
    releaseContent();
    operatorModel_.reset();
    simulator_.reset();
    shownMode_.reset();
    header_->hide();
    headerDivider_->hide();
}

void RootView::scheduleModeChange()
{
    services_.mainQueue.post([weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock()) (*self)->handleModeChange();
    });
}

void RootView::handleModeChange()
{
    // Nothing before the first appearance (which handles the mode of that moment) and nothing
    // once the application terminates.
    if (terminated_ || !presence_->isPresent()) return;
    // The flag is read now, not when the task was posted. If it goes on and off again before the
    // queue runs, both tasks find the mode already shown and return without rebuilding.
    const AppMode next = requestedMode();
    if (shownMode_ == next) return;
    // With nothing shown yet, previous equals next and no event is recorded. Starting in developer
    // mode logs nothing; leaving it later gives previous developer and next operatorMode, so
    // toOperatorMessage is recorded.
    const AppMode previous = shownMode_.value_or(next);
    if (previous != next)
        services_.flight->recordEvent("mode", next == AppMode::developer ? toDeveloperMessage : toOperatorMessage);

    // The old mode's content and model go before the new ones are built.
    if (next == AppMode::operatorMode) {
        // Must run while shownMode_ still names the old mode, since the release methods use it to
        // decide whether content_ is theirs to delete.
        releaseSimulator();
        if (!operatorModel_) operatorModel_ = parts_.makeOperatorModel(services_);
        shownMode_ = next;
        showContent(parts_.makeOperatorContent(operatorModel_, services_, this));
    } else {
        releaseOperator();
        if (!simulator_) simulator_ = parts_.makeSimulator(services_);
        shownMode_ = next;
        showContent(new SimulatorView(simulator_->model(), services_.calibration, services_.connection,
                                      services_.defaults, this));
    }
    header_->setVisible(next == AppMode::developer);
    headerDivider_->setVisible(next == AppMode::developer);
}

void RootView::releaseContent()
{
    if (!content_) return;
    // Hidden first, so the content ends its session or simulation as on leaving the screen.
    content_->hide();
    layout_->removeWidget(content_);
    // Deleted at once rather than with deleteLater(), so the widget is gone before the caller
    // resets the model behind it. This relies on not being called from one of the content's own
    // events.
    delete content_;
    content_ = nullptr;
}

void RootView::releaseOperator()
{
    // On the first appearance shownMode_ is empty, so no content is touched and the reset below
    // has nothing to release.
    if (shownMode_ == AppMode::operatorMode) releaseContent();
    operatorModel_.reset();
}

void RootView::releaseSimulator()
{
    if (shownMode_ == AppMode::developer) {
        // Help belongs to the developer header, so an open sheet must not remain over the operator
        // window.
        setShowHelp(false);
        releaseContent();
    }
    simulator_.reset();
}

void RootView::showContent(QWidget* content)
{
    content_ = content;
    // The header and divider have no stretch, so a factor of 1 gives the content all the remaining
    // height.
    layout_->addWidget(content_, 1);
    content_->show();
}

}  // namespace varn
