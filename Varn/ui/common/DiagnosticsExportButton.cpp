#include "Varn/ui/common/DiagnosticsExportButton.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "core/base/Clock.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace varn::ui {

DiagnosticsExportButton::Dialogs DiagnosticsExportButton::platformDialogs()
{
    Dialogs dialogs;
    dialogs.chooseDestination = [](QWidget* parent, const QString& proposedName) -> std::optional<std::filesystem::path> {
        // The desktop's save dialog has no message line; the button's help text and the text
        // beside it say what the zip holds.
        QFileDialog dialog(parent, "Export Diagnostics", QDir::homePath(), "Zip archives (*.zip)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix("zip");
        dialog.selectFile(proposedName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    };
    dialogs.reveal = [](const std::filesystem::path& written) {
        // The desktop's file manager, through the desktop's own opener; never a shell.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(written.parent_path().string())));
    };
    dialogs.showError = [](QWidget* parent, const QString& message, const QString& details) {
        QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent);
        box.setInformativeText(details);
        box.exec();
    };
    return dialogs;
}

DiagnosticsExportButton::DiagnosticsExportButton(Services services, bool small, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), dialogs_(platformDialogs())
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (small) {
        button_ = smallButton("Export Diagnostics…", "square.and.arrow.up", this);
    } else {
        button_ = new QPushButton("Export Diagnostics…", this);
        button_->setIcon(symbolIcon("square.and.arrow.up", palette().color(QPalette::ButtonText), 14));
    }
    button_->setToolTip(
        "Saves a zip of Varn's diagnostics: state and telemetry only — no video or images, and user paths/usernames "
        "are redacted.");
    row->addWidget(button_);
    progress_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    spinner_ = new BusyIndicator(14, progress_);
    progressLayout->addWidget(spinner_);
    auto* progressText = new QLabel("Writing the diagnostics zip…", progress_);
    styleLabel(progressText, TextStyle::caption, QFont::Normal, secondaryText(palette()));
    progressLayout->addWidget(progressText);
    row->addWidget(progress_);
    row->addStretch(1);

    connect(button_, &QPushButton::clicked, this, &DiagnosticsExportButton::exportWithSavePanel);
    updateProgress();
}

DiagnosticsExportButton::~DiagnosticsExportButton() = default;

void DiagnosticsExportButton::updateProgress()
{
    const bool running = job_.isRunning();
    button_->setEnabled(!running);
    // Keeps its place while idle, so the text below does not move.
    setOpacity(progress_, running ? 1.0 : 0.0);
    spinner_->setVisible(running);
}

void DiagnosticsExportButton::exportWithSavePanel()
{
    if (job_.isRunning() || !dialogs_.chooseDestination) return;
    const std::optional<std::string> camera = services_.cameraName ? services_.cameraName() : std::nullopt;
    const QString proposed = QString::fromStdString(defaultDiagnosticsArchiveName(wallTimeSec()));
    const auto destination = dialogs_.chooseDestination(this, proposed);
    if (!destination) return;
    // The store and the service live on this thread: the export gets copies of what it reads.
    DiagnosticsSources sources = DiagnosticsSources::capture(&services_.calibration, &services_.connection, camera);
    const bool started = job_.start(*destination, services_.flight, std::move(sources), services_.defaults,
                                    [this, destination = *destination](const std::optional<DiagnosticsError>& error) {
                                        finish(destination, error);
                                    });
    if (started) updateProgress();
}

void DiagnosticsExportButton::finish(const std::filesystem::path& destination,
                                     const std::optional<DiagnosticsError>& error)
{
    updateProgress();
    if (!error) {
        if (dialogs_.reveal) dialogs_.reveal(destination);
        return;
    }
    if (dialogs_.showError)
        dialogs_.showError(this, "Diagnostics export failed", QString::fromStdString(error->description));
}

}  // namespace varn::ui
