/*
 * Builds the two side panels as fixed-width columns with a section title at the top and empty
 * space below. Both factories go through one helper and differ in the title and the stage layout
 * width they pass; neither reads the model, and a non-null parent owns the returned widget.
 */
#include "Varn/ui/operator/OperatorPanels.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/OperatorStageLayout.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// A panel of the given width that names what will fill it.
QWidget* placeholderPanel(const QString& title, int width, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setFixedWidth(width);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    auto* label = new QLabel(title, panel);
    styleSectionTitle(label);
    column->addWidget(label);
    // Takes up the spare height, so the title stays at the top.
    column->addStretch(1);
    return panel;
}

}  // namespace

QWidget* makeOperatorControlsPanel(const std::shared_ptr<OperatorModel>&, QWidget* parent)
{
    return placeholderPanel(QStringLiteral("CONTROLS"), int(stagelayout::controlsPanelWidth), parent);
}

QWidget* makeOperatorDiagnosticsPanel(const std::shared_ptr<OperatorModel>&, QWidget* parent)
{
    return placeholderPanel(QStringLiteral("DIAGNOSTICS"), int(stagelayout::diagnosticsColumnWidth), parent);
}

}  // namespace varn::ui
