#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"

#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// One section of the grouped form: a rounded panel holding a column.
QBoxLayout* addFormSection(QVBoxLayout* form, QWidget* parent)
{
    auto* box = new RoundedBox(withOpacity(parent->palette().color(QPalette::WindowText), 0.04), 8, 12,
                               QBoxLayout::TopToBottom, parent);
    QBoxLayout* column = box->content();
    column->setContentsMargins(column->contentsMargins() + QMargins(0, 4, 0, 4));
    column->setSpacing(8);
    form->addWidget(box);
    return column;
}

}  // namespace

DiagnosticsSettingsView::DiagnosticsSettingsView(std::shared_ptr<FlightRecorder> flight, CrashReportingService& crash,
                                                 CalibrationStore& calibration, RigConnectionService& connection,
                                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      crash_(crash),
      exportFlow_(new DiagnosticsExportFlow(std::move(flight), calibration, connection, defaults, this))
{
    const QColor secondary = secondaryText(palette());
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(18, 18, 18, 18);
    form->setSpacing(14);

    // Flight recorder and export.
    QBoxLayout* recorder = addFormSection(form, this);
    auto* title = new QLabel("Flight recorder", this);
    title->setFont(ui::font(TextStyle::headline));
    recorder->addWidget(title);
    recorder->addWidget(wrappingLabel(
        QStringLiteral("Varn always keeps a rolling few minutes of control-loop state, events, and serial-link health in "
                       "memory, flushed to a small bounded log every ~30 seconds — so an incident can be diagnosed "
                       "after the fact. It records state and telemetry only: never video or images."),
        TextStyle::callout, secondary, this));
    auto* exportRow = new QHBoxLayout;
    exportRow->setSpacing(10);
    exportButton_ = new QPushButton("Export Diagnostics…", this);
    exportButton_->setIcon(symbolIcon("square.and.arrow.up", palette().color(QPalette::ButtonText), 14));
    exportButton_->setToolTip(DiagnosticsExportFlow::dialogMessage);
    exportRow->addWidget(exportButton_);
    progress_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    spinner_ = new BusyIndicator(14, progress_);
    progressLayout->addWidget(spinner_);
    auto* progressText = new QLabel("Writing the diagnostics zip…", progress_);
    styleLabel(progressText, TextStyle::caption, QFont::Normal, secondary);
    progressLayout->addWidget(progressText);
    exportRow->addWidget(progress_);
    exportRow->addStretch(1);
    recorder->addLayout(exportRow);
    recorder->addWidget(wrappingLabel(
        QStringLiteral("Bundles the flight-recorder logs, the app's own system-log tail, recent crash reports, and a "
                       "settings manifest into one zip to share with support. Contains no video or images, and user "
                       "paths and usernames are redacted from its text."),
        TextStyle::caption, secondary, this));

    // Crash reports.
    QBoxLayout* crashSection = addFormSection(form, this);
    shareSwitch_ = new SwitchToggle("Share crash reports", QString(), colour(NamedColour::green), this);
    shareSwitch_->setAccessibleName("Share crash reports");
    shareSwitch_->setToolTip("Send an anonymous, redacted crash report on the next launch after a crash");
    crashSection->addWidget(shareSwitch_);
    crashCaption_ = wrappingLabel(QString(), TextStyle::caption, secondary, this);
    crashSection->addWidget(crashCaption_);
    form->addStretch(1);

    connect(exportButton_, &QPushButton::clicked, this, &DiagnosticsSettingsView::exportWithSavePanel);
    connect(exportFlow_, &DiagnosticsExportFlow::runningChanged, this, [this] { updateProgress(); });
    connect(shareSwitch_, &SwitchToggle::clicked, this, [this](bool on) {
        crash_.setShareCrashReports(on);
        updateCrashSection();
    });
    observer_ = crash_.addObserver([this](CrashReportingService::Property) { updateCrashSection(); });
    updateCrashSection();
    updateProgress();
}

DiagnosticsSettingsView::~DiagnosticsSettingsView() { crash_.removeObserver(observer_); }

QString DiagnosticsSettingsView::crashReportCaption(bool hasEndpoint, bool shareCrashReports)
{
    if (!hasEndpoint)
        return QStringLiteral("This build has no crash-reporting endpoint configured, so nothing is ever sent — the "
                              "crash reporter is fully dormant regardless of this switch.");
    if (shareCrashReports)
        return QStringLiteral("If Varn crashes, an anonymous crash report (stack trace, app version, OS version — no "
                              "video, no identity, home-folder paths removed) is uploaded on the next launch to help "
                              "fix it.");
    return QStringLiteral("Crash reports stay on this computer. You can still share them manually via Export "
                          "Diagnostics…");
}

void DiagnosticsSettingsView::updateCrashSection()
{
    const bool hasEndpoint = crash_.endpoint().has_value();
    shareSwitch_->setChecked(crash_.shareCrashReports());
    shareSwitch_->setEnabled(hasEndpoint);
    crashCaption_->setText(crashReportCaption(hasEndpoint, crash_.shareCrashReports()));
}

void DiagnosticsSettingsView::updateProgress()
{
    const bool running = exportFlow_->isRunning();
    exportButton_->setEnabled(!running);
    // Keeps its place while idle, so the text below does not move.
    setOpacity(progress_, running ? 1.0 : 0.0);
    spinner_->setVisible(running);
}

void DiagnosticsSettingsView::exportWithSavePanel()
{
    exportFlow_->run(this);
}

}  // namespace varn::ui
