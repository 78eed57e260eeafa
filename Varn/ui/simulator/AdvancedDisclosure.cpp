/*
 * Builds a collapsible section from a clickable header and a body whose layout the caller fills.
 * The open state is read from the defaults once, in the constructor. After that, a click and a
 * call from outside take the same path through setOpen, which stores the new state before passing
 * it to header and body.
 */
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/simulator/DisclosureBody.hpp"
#include "Varn/ui/simulator/DisclosureHeader.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QVBoxLayout>

namespace varn::ui {

std::string AdvancedDisclosure::openKey(const QString& id)
{
    return "advanced.open." + id.toStdString();
}

AdvancedDisclosure::AdvancedDisclosure(const QString& id, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), id_(id), defaults_(defaults)
{
    open_ = defaults_.boolValue(openKey(id_), false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(10);

    DisclosureHeader::Look look;
    look.chevronFont = ui::font(TextStyle::caption2, QFont::Bold);
    look.symbolFont = ui::font(TextStyle::caption);
    look.titleFont = ui::font(TextStyle::caption, QFont::DemiBold);
    look.titleColour = secondaryColour();
    look.spacing = 6;
    header_ = new DisclosureHeader(QStringLiteral("wrench.adjustable"), QStringLiteral("Advanced"), look, this);
    header_->setOpen(open_, false);
    // The click asks for the opposite of open_, so this class, not the header button, holds the
    // state that counts.
    connect(header_, &QAbstractButton::clicked, this, [this] { setOpen(!open_); });
    column->addWidget(header_);

    body_ = new DisclosureBody(this);
    contentLayout_ = body_->contentLayout();
    contentLayout_->setContentsMargins(4, 0, 0, 0);
    contentLayout_->setSpacing(10);
    body_->setShown(open_, false);
    column->addWidget(body_);
}

void AdvancedDisclosure::setOpen(bool open)
{
    // An unchanged state neither writes the defaults nor reaches the header and body.
    if (open == open_) return;
    open_ = open;
    defaults_.setBool(openKey(id_), open_);
    header_->setOpen(open_, true);
    body_->setShown(open_, true);
}

}  // namespace varn::ui
