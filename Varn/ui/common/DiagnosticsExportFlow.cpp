/*
 * Takes an export through three steps: run asks for a destination, start copies the state and
 * launches the job, and finish reports the result. choosing_ marks the first step and
 * job_.isRunning() the second; together they turn away a second request. The dialogs are callbacks
 * that may answer long after they were called, so the flow and the parent window are held through
 * guarded pointers across the wait. finish records and signals the result before it opens the file
 * manager or the alert.
 */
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

#include <utility>
#include <vector>

namespace varn::ui {

DiagnosticsExportDialogs DiagnosticsExportDialogs::platform()
{
    DiagnosticsExportDialogs dialogs;
    dialogs.chooseDestination = [](QWidget* parent, const QString& proposedName, DiagnosticsExportDialogs::Answer answer) {
        // The application's own dialog: the desktop's has no place for the message line. Not
        // modal: the window behind it, and its emergency stop, stay live.
        auto* dialog = new QFileDialog(parent, DiagnosticsExportFlow::dialogTitle, QDir::homePath());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::NonModal);
        // Set before the layout is looked up below: the grid that takes the message belongs to
        // Qt's own widget dialog, not to a native one.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(proposedName);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            // The message goes on top: the dialog's own rows move down by one.
            struct Placed {
                QLayoutItem* item;
                int row, column, rowSpan, columnSpan;
            };
            std::vector<Placed> placed;
            const int columns = grid->columnCount();
            // Each pass reads the position of item 0 before taking it, because the layout forgets
            // the position along with the item. The remaining items shift down, so index 0 is
            // right until the grid is empty. A taken item belongs to this code until addItem hands
            // it back.
            while (grid->count() > 0) {
                Placed p{nullptr, 0, 0, 0, 0};
                grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
                p.item = grid->takeAt(0);
                placed.push_back(p);
            }
            auto* message = new QLabel(DiagnosticsExportFlow::dialogMessage, dialog);
            message->setWordWrap(true);
            grid->addWidget(message, 0, 0, 1, columns);
            // An item from row 0 lands in row 1 and one from row 2 in row 3, leaving row 0 to the
            // message; columns and spans stay as they were.
            for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        }
        // Answered once: by the buttons, or with none when the dialog goes some other way.
        auto pending = std::make_shared<DiagnosticsExportDialogs::Answer>(std::move(answer));
        auto reply = [pending](std::optional<std::filesystem::path> chosen) {
            // The stored answer is emptied before it is called, so a second reply, even one made
            // from inside the answer, finds nothing to call.
            if (auto call = std::exchange(*pending, nullptr)) call(std::move(chosen));
        };
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, reply](int result) {
            std::optional<std::filesystem::path> chosen;
            // Accepting with no file selected counts as a cancel.
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = std::filesystem::path(dialog->selectedFiles().constFirst().toStdString());
            reply(std::move(chosen));
        });
        // Covers a dialog deleted along with its parent, without a finished signal. It also runs
        // after an ordinary close, where the answer is already used up. The dialog is partly
        // destroyed by then, so the lambda holds only the reply.
        QObject::connect(dialog, &QObject::destroyed, [reply] { reply(std::nullopt); });
        dialog->show();
    };
    dialogs.reveal = [](const std::filesystem::path& written) {
        // The desktop's file manager on the zip's folder, through the desktop's own opener.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(written.parent_path().string())));
    };
    dialogs.showError = [](QWidget* parent, const QString& message, const QString& details) {
        // Not modal either: it stays until dismissed, the window behind it live.
        auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setInformativeText(details);
        box->show();
    };
    return dialogs;
}

// Created on the first call and shared by all flows, so a panel can hear of exports from flows it
// has no pointer to.
DiagnosticsExportOutcomes& DiagnosticsExportOutcomes::instance()
{
    static DiagnosticsExportOutcomes outcomes;
    return outcomes;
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

void DiagnosticsExportFlow::run(QWidget* dialogParent, const std::optional<std::string>& cameraName)
{
    // Without a chooser the request is dropped before choosing_ is set, since no answer would come
    // to clear it.
    if (choosing_ || job_.isRunning() || !dialogs_.chooseDestination) return;
    const QString proposed = QString::fromStdString(defaultDiagnosticsArchiveName(wallTimeSec()));
    // Set before the chooser is called because it may answer before it returns. Set afterwards,
    // the flag would stay true and block later requests.
    choosing_ = true;
    // The answer may come after the flow or the window went.
    const QPointer<DiagnosticsExportFlow> self(this);
    // If the window goes while the dialog is open, this becomes null; a chosen destination is
    // still exported, and a failure alert then has no parent.
    const QPointer<QWidget> parent(dialogParent);
    dialogs_.chooseDestination(dialogParent, proposed,
                               [self, parent, cameraName](std::optional<std::filesystem::path> destination) {
                                   if (!self) return;
                                   self->choosing_ = false;
                                   if (destination) self->start(*destination, parent, cameraName);
                               });
}

void DiagnosticsExportFlow::start(const std::filesystem::path& destination, QWidget* dialogParent,
                                  const std::optional<std::string>& cameraName)
{
    if (job_.isRunning()) return;
    // The store and the service live on this thread: the export gets copies of what it reads.
    DiagnosticsSources sources = DiagnosticsSources::capture(&calibration_, &connection_, cameraName);
    // The callback can hold a plain this because job_ is a member whose destruction waits for the
    // export. A start that is refused emits nothing, so listeners stay in their idle state.
    const bool started =
        job_.start(destination, flight_, std::move(sources), defaults_,
                   [this, parent = QPointer<QWidget>(dialogParent), destination](const std::optional<DiagnosticsError>& error) {
                       finish(parent, destination, error);
                   });
    if (started) Q_EMIT runningChanged(true);
}

// A failure with the reason "disk full" reads as the failure message, a dash and "disk full"; the
// path is left out.
QString DiagnosticsExportFlow::outcomeText(bool written, const QString& path, const QString& reason)
{
    if (written) return QStringLiteral("Diagnostics exported to ") + path;
    return QString::fromUtf8(failureMessage) + QStringLiteral(" — ") + reason;
}

void DiagnosticsExportFlow::finish(QWidget* dialogParent, const std::filesystem::path& destination,
                                   const std::optional<DiagnosticsError>& error)
{
    // Sent before the outcome, so listeners leave their running state first and then show the
    // result.
    Q_EMIT runningChanged(false);
    const QString path = QString::fromStdString(destination.string());
    const QString reason = error ? QString::fromStdString(error->description) : QString();
    // The recorder may be null; the signals and dialogs below do not depend on it.
    if (flight_)
        flight_->recordNotice({noticeCategory, outcomeText(!error, path, reason).toStdString(), error.has_value()});
    Q_EMIT finished(!error, path, reason);
    Q_EMIT DiagnosticsExportOutcomes::instance().finished(!error, path, reason);
    if (!error) {
        if (dialogs_.reveal) dialogs_.reveal(destination);
        return;
    }
    if (dialogs_.showError) dialogs_.showError(dialogParent, failureMessage, reason);
}

}  // namespace varn::ui
