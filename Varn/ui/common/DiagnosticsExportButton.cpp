/*
 * Builds a column with the button on top and, below it, a progress row and an outcome row that
 * take turns in the same place. A click is passed to the flow, which runs the export; this widget
 * follows it through signals. When its own export ends, runningChanged reaches updateProgress
 * first, and the shared outcomes object then calls showOutcome. Between the two, the transparent
 * progress row holds the space. An export of another flow reaches this widget through showOutcome
 * alone.
 */
#include "Varn/ui/common/DiagnosticsExportButton.hpp"

#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/ElidedPathLabel.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

// The flow is a child of this widget and is destroyed with it, so closing the panel during an
// export waits for that export to end.
DiagnosticsExportButton::DiagnosticsExportButton(Services services, bool small, QWidget* parent)
    : QWidget(parent),
      cameraName_(std::move(services.cameraName)),
      flow_(new DiagnosticsExportFlow(std::move(services.flight), services.calibration, services.connection,
                                      services.defaults, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (small) {
        button_ = smallButton("Export Diagnostics…", "square.and.arrow.up", this);
    } else {
        button_ = new QPushButton("Export Diagnostics…", this);
        button_->setIcon(labelledSymbolIcon("square.and.arrow.up", palette().color(QPalette::ButtonText), 14));
        button_->setIconSize(labelledSymbolSize(14));
    }
    button_->setToolTip(DiagnosticsExportFlow::dialogMessage);
    column->addWidget(button_, 0, Qt::AlignLeft);

    // Under the button, so that a narrow panel need not hold both on one line.
    progress_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    spinner_ = new BusyIndicator(14, progress_);
    progressLayout->addWidget(spinner_);
    auto* progressText = new QLabel("Writing the diagnostics zip…", progress_);
    styleLabel(progressText, TextStyle::caption, QFont::Normal, TextTone::secondary);
    progressLayout->addWidget(progressText);
    progressLayout->addStretch(1);
    column->addWidget(progress_);
    buildOutcomeRow();
    column->addWidget(outcome_);

    connect(button_, &QPushButton::clicked, this, &DiagnosticsExportButton::exportWithSavePanel);
    connect(flow_, &DiagnosticsExportFlow::runningChanged, this, [this] { updateProgress(); });
    // The last export's outcome, also of one started elsewhere (Help → Export Diagnostics…):
    // a "Saved to" line left from an earlier export would claim a failed one had worked.
    connect(&DiagnosticsExportOutcomes::instance(), &DiagnosticsExportOutcomes::finished, this,
            &DiagnosticsExportButton::showOutcome);
    // Comes last because it touches the button, the spinner and both rows. It sets the idle state:
    // button enabled, progress row in place but transparent.
    updateProgress();
}

void DiagnosticsExportButton::buildOutcomeRow()
{
    outcome_ = new QWidget(this);
    auto* rows = new QVBoxLayout(outcome_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    outcomeHeadline_ = new SymbolLabel(QString(), QString(), TextStyle::caption, QFont::DemiBold, outcome_);
    rows->addWidget(outcomeHeadline_);
    writtenPath_ = new ElidedPathLabel(2, outcome_);
    writtenPath_->setFont(monospacedFont(TextStyle::caption2));
    setTextColour(writtenPath_, TextTone::secondary);
    rows->addWidget(writtenPath_);
    failureReason_ = wrappingLabel(QString(), TextStyle::caption, TextTone::secondary, outcome_);
    rows->addWidget(failureReason_);
    // Hidden explicitly, so that showing the panel does not bring up the empty row with it, and
    // updateProgress finds isHidden() true.
    outcome_->hide();
}

void DiagnosticsExportButton::exportWithSavePanel()
{
    // The camera name is read at the click, before the dialog opens, and travels with the request.
    // Without a callback the export gets no camera name.
    flow_->run(this, cameraName_ ? cameraName_() : std::nullopt);
}

void DiagnosticsExportButton::updateProgress()
{
    const bool running = flow_->isRunning();
    button_->setEnabled(!running);
    // Keeps its place while idle until an outcome takes it, so the text below does not move.
    if (running) outcome_->hide();
    // isHidden() reads the row's own flag; isVisible() would also be false for an outcome in a
    // window that is not on screen. Running shows this row at opacity 1, idle without an outcome
    // keeps it at opacity 0, and idle with an outcome hides it.
    progress_->setVisible(running || outcome_->isHidden());
    setOpacity(progress_, running ? 1.0 : 0.0);
    // Opacity alone would leave the spinner's timer running under a transparent row; hiding the
    // spinner stops it.
    spinner_->setVisible(running);
}

void DiagnosticsExportButton::showOutcome(bool written, const QString& path, const QString& reason)
{
    // In a shade that reads on a card and on the window alike.
    const QColor tint = colour(written ? NamedColour::green : NamedColour::orange);
    const QColor shown = readableOn(readableOn(tint, palette().color(QPalette::Base)), palette().color(QPalette::Window));
    outcomeHeadline_->setSymbol(written ? "checkmark.circle" : "exclamationmark.triangle");
    outcomeHeadline_->setText(written ? "Saved to" : DiagnosticsExportFlow::failureMessage);
    outcomeHeadline_->setColour(shown);
    // A failure clears the path as well as hiding it, so the label does not keep the file of an
    // earlier export.
    writtenPath_->setPath(written ? path : QString());
    writtenPath_->setVisible(written);
    failureReason_->setText(reason);
    failureReason_->setVisible(!written);
    progress_->hide();
    outcome_->show();
}

}  // namespace varn::ui
