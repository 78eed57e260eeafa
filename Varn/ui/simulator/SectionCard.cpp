#include "Varn/ui/simulator/SectionCard.hpp"

#include "Varn/ui/common/HelpPopover.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/simulator/DisclosureBody.hpp"
#include "Varn/ui/simulator/DisclosureHeader.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn::ui {

std::string SectionCard::expandedKey(const QString& title)
{
    return "section.expanded." + title.toStdString();
}

SectionCard::SectionCard(const QString& title, const QString& systemImage, const QColor& tint,
                         const std::optional<QString>& info, ContentFactory content, UserDefaults& defaults,
                         QWidget* parent)
    : QFrame(parent), title_(title), info_(info), factory_(std::move(content)), defaults_(defaults)
{
    expanded_ = defaults_.boolValue(expandedKey(title_), true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 9, 10, 10);
    column->setSpacing(10);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    DisclosureHeader::Look look;
    look.chevronFont = ui::font(TextStyle::caption2, QFont::Bold);
    look.symbolFont = ui::font(TextStyle::body);
    look.titleFont = ui::font(TextStyle::subheadline, QFont::Bold);
    look.symbolColour = tint;
    look.spacing = 8;
    header_ = new DisclosureHeader(systemImage, title_, look, this);
    header_->setOpen(expanded_, false);
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    headerRow->addWidget(header_, 1);
    if (info_) {
        infoButton_ = new QToolButton(this);
        infoButton_->setAutoRaise(true);
        infoButton_->setIcon(symbolIcon(QStringLiteral("info.circle"), secondaryColour(), 14));
        infoButton_->setToolTip(*info_);
        infoButton_->setCursor(Qt::PointingHandCursor);
        connect(infoButton_, &QToolButton::clicked, this, &SectionCard::showInfo);
        headerRow->addWidget(infoButton_);
    }
    column->addLayout(headerRow);

    body_ = new DisclosureBody(this);
    bodyLayout_ = body_->contentLayout();
    bodyLayout_->setContentsMargins(0, 2, 0, 0);
    bodyLayout_->setSpacing(10);
    column->addWidget(body_);
    applyExpanded(false);
}

void SectionCard::setExpanded(bool expanded)
{
    if (expanded == expanded_) return;
    expanded_ = expanded;
    defaults_.setBool(expandedKey(title_), expanded_);
    applyExpanded(true);
    Q_EMIT expandedChanged(expanded_);
}

void SectionCard::applyExpanded(bool animated)
{
    header_->setOpen(expanded_, animated);
    if (expanded_ && !content_ && factory_) {
        content_ = factory_();
        if (content_) bodyLayout_->addWidget(content_);
    }
    body_->setShown(expanded_, animated);
}

void SectionCard::showInfo()
{
    if (!info_ || popover_) return;
    // The explanation in the callout font, 240 wide, wrapped to its full height.
    auto* popover = new HelpPopover(*info_, 240, 14, infoButton_);
    popover_ = popover;
    // A popup is a window of its own and takes the application's palette unless given ours.
    popover->setPalette(popoverPalette());
    // Kept within the window, and within the height of the scrolling panel it belongs to, so it
    // never covers the window's header; the panel is too narrow for it, so it may lie over
    // the view beside the panel.
    QRect bounds = QRect(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            const QPoint top = area->viewport()->mapToGlobal(QPoint(0, 0));
            bounds.setTop(top.y());
            bounds.setHeight(area->viewport()->height());
            break;
        }
    popover->showBeside(bounds);
}

void SectionCard::paintEvent(QPaintEvent*)
{
    // The grouped-content box: a slightly lighter rounded surface with a faint outline.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    p.setPen(QPen(withOpacity(text, 0.08), 1));
    p.setBrush(withOpacity(text, 0.045));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace varn::ui
