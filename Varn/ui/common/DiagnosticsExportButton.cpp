#include "Varn/ui/common/DiagnosticsExportButton.hpp"

#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace varn::ui {

DiagnosticsExportButton::DiagnosticsExportButton(Services services, bool small, QWidget* parent)
    : QWidget(parent),
      cameraName_(std::move(services.cameraName)),
      flow_(new DiagnosticsExportFlow(std::move(services.flight), services.calibration, services.connection,
                                      services.defaults, this))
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
    button_->setToolTip(DiagnosticsExportFlow::dialogMessage);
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
    connect(flow_, &DiagnosticsExportFlow::runningChanged, this, [this] { updateProgress(); });
    updateProgress();
}

void DiagnosticsExportButton::exportWithSavePanel()
{
    flow_->run(this, cameraName_ ? cameraName_() : std::nullopt);
}

void DiagnosticsExportButton::updateProgress()
{
    const bool running = flow_->isRunning();
    button_->setEnabled(!running);
    // Keeps its place while idle, so the text below does not move.
    setOpacity(progress_, running ? 1.0 : 0.0);
    spinner_->setVisible(running);
}

}  // namespace varn::ui
