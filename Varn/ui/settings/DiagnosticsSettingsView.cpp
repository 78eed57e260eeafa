/*
 * Builds a settings pane from two rounded panels, one explaining the flight recorder with an
 * export button and one holding the crash-report switch and its caption. A click on the switch
 * writes the choice to the crash reporting service, and an observer picks up changes the service
 * announces. Both routes end in updateCrashSection(), which reads the endpoint and the consent
 * back from the service, so the widgets are a view of that state and not a second copy of it.
 */
#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"

#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// One section of the grouped form: a rounded panel holding a column.
QBoxLayout* addFormSection(QVBoxLayout* form, QWidget* parent)
{
    // The tint is worked out from the parent's palette once, when the section is built.
    auto* box = new RoundedBox(withOpacity(parent->palette().color(QPalette::WindowText), 0.04), 8, 12,
                               QBoxLayout::TopToBottom, parent);
    QBoxLayout* column = box->content();
    // Adds to the margins the box already set instead of replacing them, so top and bottom grow by
    // 4 while the sides stay as they were.
    column->setContentsMargins(column->contentsMargins() + QMargins(0, 4, 0, 4));
    column->setSpacing(8);
    form->addWidget(box);
    return column;
}

}  // namespace

DiagnosticsSettingsView::DiagnosticsSettingsView(std::shared_ptr<FlightRecorder> flight, CrashReportingService& crash,
                                                 CalibrationStore& calibration, RigConnectionService& connection,
                                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), crash_(crash)
{
    const TextColour secondary = TextTone::secondary;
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
    // `flight` is moved from here, so nothing further down the constructor may use it.
    export_ = new DiagnosticsExportButton({std::move(flight), calibration, connection, defaults, {}}, false, this);
    recorder->addWidget(export_);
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
    // Starts empty because the wording depends on the service; the updateCrashSection() call that
    // ends the constructor fills it in.
    crashCaption_ = wrappingLabel(QString(), TextStyle::caption, secondary, this);
    crashSection->addWidget(crashCaption_);
    // Takes up the spare height, so the panels stay at the top of a tall window.
    form->addStretch(1);

    // The service is written first, because the refresh that follows reads the consent back from
    // it.
    connect(shareSwitch_, &SwitchToggle::clicked, this, [this](bool on) {
        crash_.setShareCrashReports(on);
        updateCrashSection();
    });
    // The callback uses the switch and the caption, so it is registered only after both exist. It
    // ignores which property changed and refreshes the whole section.
    observer_ = crash_.addObserver([this](CrashReportingService::Property) { updateCrashSection(); });
    updateCrashSection();
}

// The callback captures `this`, so it has to be removed before the view is gone. The service is
// held by reference and must outlive the view.
DiagnosticsSettingsView::~DiagnosticsSettingsView() { crash_.removeObserver(observer_); }

// The missing endpoint is tested first and outranks consent: (false, true) and (false, false) give
// the same text, so there are three captions for four inputs.
QString DiagnosticsSettingsView::crashReportCaption(bool hasEndpoint, bool shareCrashReports)
{
    if (!hasEndpoint)
        return QStringLiteral("This build has no crash-reporting endpoint configured, so nothing is ever sent — crash "
                              "reports stay on this computer. You can still share them manually via Export "
                              "Diagnostics…");
    // There is no sender in this build: a consented report waits in the outbox beside the reports.
    if (shareCrashReports)
        return QStringLiteral("If Varn crashes, an anonymous crash report (stack trace, app version, OS version — no "
                              "video, no identity, home-folder paths removed) is queued on the next launch for the "
                              "configured crash-report endpoint.");
    return QStringLiteral("Crash reports stay on this computer. You can still share them manually via Export "
                          "Diagnostics…");
}

void DiagnosticsSettingsView::updateCrashSection()
{
    // Without an endpoint nothing is shared whatever the stored consent, and the switch says so;
    // the consent itself is kept for a build that has one.
    const bool hasEndpoint = crash_.endpoint().has_value();
    // Stored consent of true without an endpoint shows as off and disabled, yet the stored value
    // is not touched here.
    shareSwitch_->setChecked(hasEndpoint && crash_.shareCrashReports());
    shareSwitch_->setEnabled(hasEndpoint);
    crashCaption_->setText(crashReportCaption(hasEndpoint, crash_.shareCrashReports()));
}

}  // namespace varn::ui
