#include "Varn/ui/common/DiagnosticsExportFlow.hpp"

#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "core/base/Clock.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <vector>

namespace varn::ui {

DiagnosticsExportDialogs DiagnosticsExportDialogs::platform()
{
    DiagnosticsExportDialogs dialogs;
    dialogs.chooseDestination = [](QWidget* parent, const QString& proposedName) -> std::optional<std::filesystem::path> {
        // The application's own dialog: the desktop's has no place for the message line.
        QFileDialog dialog(parent, DiagnosticsExportFlow::dialogTitle, QDir::homePath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(proposedName);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            // The message goes on top: the dialog's own rows move down by one.
            struct Placed {
                QLayoutItem* item;
                int row, column, rowSpan, columnSpan;
            };
            std::vector<Placed> placed;
            const int columns = grid->columnCount();
            while (grid->count() > 0) {
                Placed p{nullptr, 0, 0, 0, 0};
                grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
                p.item = grid->takeAt(0);
                placed.push_back(p);
            }
            auto* message = new QLabel(DiagnosticsExportFlow::dialogMessage, &dialog);
            message->setWordWrap(true);
            grid->addWidget(message, 0, 0, 1, columns);
            for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    };
    dialogs.reveal = [](const std::filesystem::path& written) {
        // The desktop's file manager on the zip's folder, through the desktop's own opener.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(written.parent_path().string())));
    };
    dialogs.showError = [](QWidget* parent, const QString& message, const QString& details) {
        QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent);
        box.setInformativeText(details);
        box.exec();
    };
    return dialogs;
}

DiagnosticsExportFlow::DiagnosticsExportFlow(std::shared_ptr<FlightRecorder> flight, CalibrationStore& calibration,
                                             RigConnectionService& connection, UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      flight_(std::move(flight)),
      calibration_(calibration),
      connection_(connection),
      defaults_(defaults),
      dialogs_(DiagnosticsExportDialogs::platform())
{
}

DiagnosticsExportFlow::~DiagnosticsExportFlow() = default;

void DiagnosticsExportFlow::run(QWidget* dialogParent)
{
    if (job_.isRunning() || !dialogs_.chooseDestination) return;
    const QString proposed = QString::fromStdString(defaultDiagnosticsArchiveName(wallTimeSec()));
    const auto destination = dialogs_.chooseDestination(dialogParent, proposed);
    if (!destination || job_.isRunning()) return;
    // The store and the service live on this thread: the export gets copies of what it reads.
    DiagnosticsSources sources = DiagnosticsSources::capture(&calibration_, &connection_, std::nullopt);
    const bool started =
        job_.start(*destination, flight_, std::move(sources), defaults_,
                   [this, parent = QPointer<QWidget>(dialogParent),
                    destination = *destination](const std::optional<DiagnosticsError>& error) {
                       finish(parent, destination, error);
                   });
    if (started) Q_EMIT runningChanged(true);
}

void DiagnosticsExportFlow::finish(QWidget* dialogParent, const std::filesystem::path& destination,
                                   const std::optional<DiagnosticsError>& error)
{
    Q_EMIT runningChanged(false);
    if (!error) {
        if (dialogs_.reveal) dialogs_.reveal(destination);
        return;
    }
    if (dialogs_.showError)
        dialogs_.showError(dialogParent, failureMessage, QString::fromStdString(error->description));
}

}  // namespace varn::ui
