/*
 * Shows a card that reads out the operator model as text, with an emergency stop button and the
 * latest log lines. ScreenPresence callbacks start the model's session when the view comes on
 * screen and stop it when it leaves. While present, a timer calls refresh(), and model changes ask
 * for it through scheduleRefresh(), so the readouts are written in one place from the current
 * state. The view keeps plain references to the model and the connection service, which must
 * outlive it.
 */
#include "Varn/app/OperatorPlaceholderView.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/ScreenPresence.hpp"
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn {

using namespace ui;

namespace {

// The timer catches values that change without a model notification, within about half a second.
constexpr int kRefreshIntervalMs = 500;

// The three states without a usable camera return their own text. In the other two the device name
// is shown, so a camera that has no name yet and is not running reads "starting… (stopped)".
QString cameraText(const OperatorModel& model)
{
    const CameraVideoSource* camera = model.camera();
    if (!camera) return missingValue();
    switch (camera->authState()) {
    case CameraAuthState::denied: return QStringLiteral("Permission denied");
    case CameraAuthState::restricted: return QStringLiteral("Access restricted");
    case CameraAuthState::noDevice: return QStringLiteral("No camera found");
    case CameraAuthState::notDetermined:
    case CameraAuthState::authorized: break;
    }
    const QString name = camera->activeDeviceName() ? QString::fromStdString(*camera->activeDeviceName())
                                                    : QStringLiteral("starting…");
    return camera->isRunning() ? name : name + QStringLiteral(" (stopped)");
}

// Returns the value label for refresh() to fill. rowCount() is one past the last row, so rows
// appear in the order of the calls.
QLabel* addRow(QGridLayout* grid, QWidget* parent, const QString& title)
{
    auto* name = new QLabel(title, parent);
    styleLabel(name, TextStyle::callout, QFont::Medium, secondaryText(parent->palette()));
    auto* value = new QLabel(missingValue(), parent);
    styleLabel(value, TextStyle::body);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int row = grid->rowCount();
    grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
    return value;
}

}  // namespace

OperatorPlaceholderView::OperatorPlaceholderView(OperatorModel& model, RigConnectionService& connection,
                                                 QWidget* parent)
    : QWidget(parent), model_(model), connection_(connection)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);

    auto* card = new RoundedBox(withOpacity(palette().color(QPalette::WindowText), 0.05), 12, 20,
                                QBoxLayout::TopToBottom, this);
    card->setFixedWidth(620);
    QBoxLayout* column = card->content();
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(new SymbolLabel("camera.viewfinder", "Operator", TextStyle::title3, QFont::DemiBold, card));
    header->addStretch(1);
    eStop_ = new QPushButton(symbolIcon("stop.fill", Qt::white, 14), "E-STOP", card);
    eStop_->setToolTip("Latch the emergency stop: the rig stops at once and tracking turns off");
    eStop_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: 600; padding: 6px 14px;"
                                         " border-radius: 6px; } QPushButton:disabled { background: %2; }")
                              .arg(colour(NamedColour::red).name(), colour(NamedColour::grey).name()));
    connect(eStop_, &QPushButton::clicked, this, [this] { model_.engageEStop(); });
    header->addWidget(eStop_);
    column->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    session_ = addRow(grid, card, "Session");
    camera_ = addRow(grid, card, "Camera");
    perception_ = addRow(grid, card, "Subject");
    tracking_ = addRow(grid, card, "Tracking");
    // The link row leads with a health dot.
    auto* linkName = new QLabel("Rig link", card);
    styleLabel(linkName, TextStyle::callout, QFont::Medium, secondaryText(palette()));
    auto* linkValue = new QWidget(card);
    auto* linkRow = new QHBoxLayout(linkValue);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(6);
    linkDot_ = new StatusDot(9, linkValue);
    link_ = new QLabel(missingValue(), linkValue);
    styleLabel(link_, TextStyle::body);
    linkRow->addWidget(linkDot_);
    linkRow->addWidget(link_);
    linkRow->addStretch(1);
    const int row = grid->rowCount();
    grid->addWidget(linkName, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(linkValue, row, 1);
    column->addLayout(grid);

    column->addWidget(horizontalDivider(card));
    auto* logTitle = new QLabel("Event log", card);
    styleSectionTitle(logTitle);
    column->addWidget(logTitle);
    log_ = new QLabel(card);
    log_->setFont(monospacedFont(TextStyle::caption));
    log_->setTextFormat(Qt::PlainText);
    log_->setWordWrap(true);
    // Keeps room for logLines lines even while the log is empty, so the card does not start small
    // and grow.
    log_->setMinimumHeight(logLines * QFontMetrics(log_->font()).lineSpacing());
    log_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(log_);

    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    observer_ = model_.addObserver([this](OperatorModel::Property) { scheduleRefresh(); });
    refreshTimer_.setInterval(kRefreshIntervalMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });

    // The session lives while the operator window is on screen.
    presence_ = new ScreenPresence(
        this,
        [this] {
            // The session starts before the refresh, so the labels and the stop button are set
            // from its new state.
            model_.start();
            refreshTimer_.start();
            refresh();
        },
        [this] {
            refreshTimer_.stop();
            model_.stop();
        });
    refresh();
}

OperatorPlaceholderView::~OperatorPlaceholderView()
{
    // Removed before stop(), so changes reported while stopping do not call into a view being
    // destroyed.
    model_.removeObserver(observer_);
    // Taken away without being hidden first: the session still ends with the view.
    if (presence_->isPresent() && model_.isRunning()) model_.stop();
}

QString OperatorPlaceholderView::sessionText() const
{
    return session_->text();
}

QString OperatorPlaceholderView::linkText() const
{
    return link_->text();
}

// Joins a burst of changes into one redraw: ten notifications before the event loop runs again
// queue one refresh. The queued call is tied to this view, so Qt drops it if the view is destroyed
// first.
void OperatorPlaceholderView::scheduleRefresh()
{
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void OperatorPlaceholderView::refresh()
{
    // Cleared first, so that a change arriving during the refresh can queue another one.
    refreshPending_ = false;
    session_->setText(model_.isRunning() ? "Running" : "Stopped");
    camera_->setText(cameraText(model_));

    const auto& state = model_.readoutState();
    // With a lock but locked false the text is "Lock held, subject not seen". Without a lock,
    // candidatesEmpty tells an empty view from one with people in it.
    QString subject = state.hasLock ? (state.locked ? "Locked" : "Lock held, subject not seen")
                                    : (state.candidatesEmpty ? "Nobody in view" : "People in view, none locked");
    if (const VisionSubjectTracker* tracker = model_.tracker(); tracker && tracker->identityState())
        subject += " · " + QString::fromStdString(*tracker->identityState());
    perception_->setText(subject);

    const auto& link = model_.readoutLink();
    QString tracking = model_.trackingEnabled() ? "On" : "Off";
    // A latched stop hides the wait for Resume, while parked drivers are added to either, as in
    // "Off · E-STOP latched · drivers parked".
    if (link.eStopped) tracking += " · E-STOP latched";
    else if (model_.awaitingResume()) tracking += " · waiting for Resume";
    if (model_.driversParked()) tracking += " · drivers parked";
    tracking_->setText(tracking);

    const QString target = QString::fromStdString(connection_.targetDisplayName());
    QString linkState;
    QColor dot = colour(NamedColour::green);
    // The worst state wins: a failed port is named before a lost signal, and both come before the
    // handshake. Enabled or disabled shows only when none of these holds, and only then does a
    // mock backend turn the dot blue.
    if (link.transportFailed || link.stale) {
        linkState = link.transportFailed ? "port failed" : "no signal";
        dot = colour(NamedColour::red);
    } else if (link.handshakePending) {
        linkState = "handshake…";
        dot = colour(NamedColour::orange);
    } else {
        linkState = link.enabled ? "enabled" : "disabled";
        if (link.backendIsMock) dot = colour(NamedColour::blue);
    }
    link_->setText(target + " · " + QString::fromStdString(link.backendLabel) + " · " + linkState);
    linkDot_->setColour(dot);
    // Greyed out while the session is stopped and once the stop is latched.
    eStop_->setEnabled(model_.isRunning() && !link.eStopped);

    QStringList lines;
    const auto& entries = model_.eventLog();
    // Sizes are unsigned, so the comparison comes before the subtraction, which would wrap on a
    // short log. With three entries more than logLines, first is 3 and the oldest three are left
    // out.
    const size_t first = entries.size() > size_t(logLines) ? entries.size() - logLines : 0;
    for (size_t i = first; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // entry.time is in seconds since the epoch and Qt takes milliseconds, so 1.5 becomes 1500;
        // the clock text is local time.
        const QString time = QDateTime::fromMSecsSinceEpoch(qint64(entry.time * 1000)).toString("HH:mm:ss");
        lines << time + "  " + QString::fromStdString(entry.message);
    }
    log_->setText(lines.join('\n'));
}

}  // namespace varn
