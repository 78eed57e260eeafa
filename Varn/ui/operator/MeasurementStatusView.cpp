/*
 * Holds three alternative looks in one column and shows one of them at a time. The constructor
 * builds the running row and the result label once, adopts the caller's idle widget and starts
 * with it visible. Every later change of look passes through showLook, which setState in the
 * header calls, so look_ and the three visibility flags stay in step.
 */
#include "Varn/ui/operator/MeasurementStatusView.hpp"

#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

MeasurementStatusView::MeasurementStatusView(QWidget* idleLook, const QString& runningText, QWidget* parent)
    : QWidget(parent), idle_(idleLook)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The view takes the idle widget into its own object tree, so Qt deletes it together with the
    // view; it must not be null.
    idle_->setParent(this);
    stack->addWidget(idle_);

    running_ = new QWidget(this);
    auto* row = new QHBoxLayout(running_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator(14, running_));
    auto* caption = new QLabel(runningText, running_);
    styleLabel(caption, TextStyle::caption, QFont::Normal, TextTone::secondary);
    row->addWidget(caption);
    row->addStretch(1);
    cancel_ = smallButton(QStringLiteral("Cancel"), QString(), running_);
    row->addWidget(cancel_);
    stack->addWidget(running_);

    result_ = new SymbolLabel(QString(), QString(), TextStyle::caption, QFont::Normal, this);
    result_->setWrapping(true);
    stack->addWidget(result_);

    showLook(Look::idle, {});
}

void MeasurementStatusView::showLook(Look look, const QString& resultText)
{
    look_ = look;
    idle_->setVisible(look == Look::idle);
    running_->setVisible(look == Look::running);
    const bool result = look == Look::success || look == Look::failed;
    // Both outcomes share this label, which keeps its last text while hidden.
    if (result) {
        const bool ok = look == Look::success;
        result_->setSymbol(ok ? QStringLiteral("checkmark.circle") : QStringLiteral("exclamationmark.triangle"));
        result_->setText(resultText);
        result_->setColour(colour(ok ? NamedColour::green : NamedColour::orange));
    }
    result_->setVisible(result);
}

}  // namespace varn::ui
