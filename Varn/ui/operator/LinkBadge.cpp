/*
 * Condenses the link and traffic readouts into one line of text, a symbol and a colour. lookFor()
 * makes that choice without touching a widget, and refresh() applies the result to the two labels
 * only when it differs from the look already shown. The feed's change signal drives it after a
 * first full refresh in the constructor.
 */
#include "Varn/ui/operator/LinkBadge.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace varn::ui {

// The order is the priority: a link that is both stale and emergency-stopped shows NO SIGNAL,
// since the stale test returns first.
LinkBadge::Look LinkBadge::lookFor(const OperatorReadout::Link& link, const OperatorReadout::Traffic& traffic)
{
    const QString label = qtext(link.backendLabel);
    if (!link.isConnected) return {QStringLiteral("Not connected"), "cable.connector.slash", NamedColour::orange};
    if (link.stale) return {label + QStringLiteral(" · NO SIGNAL"), "cable.connector.slash", NamedColour::red};
    // The emulation standing in for a lost rig is no healthy link, whatever it reports. Short:
    // the panel's row has room for little more than the port's name.
    if (link.lostRigLabel)
        return {qtext(*link.lostRigLabel) + QStringLiteral(" lost"), "cable.connector.slash", NamedColour::orange};
    if (link.eStopped) return {QStringLiteral("E-STOP"), "cable.connector", NamedColour::red};
    if (link.watchdogTripped) return {QStringLiteral("WATCHDOG"), "cable.connector", NamedColour::orange};
    if (link.handshakePending) return {label + QStringLiteral(" · handshaking…"), "cable.connector", NamedColour::orange};
    // The rate is rounded to a whole number, so 49.6 reads as 50 Hz.
    return {label + qformat(" · %.0f Hz", traffic.statusRateHz), "cable.connector",
            link.backendIsMock ? NamedColour::blue : NamedColour::green};
}

LinkBadge::LinkBadge(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    symbol_ = new QLabel(this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(ui::font(TextStyle::caption, QFont::DemiBold, true));
    text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text_->setMinimumWidth(96);
    text_->setWordWrap(false);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    connect(&feed, &OperatorChangeFeed::changed, this, &LinkBadge::refresh);
    // Comes last because refresh() writes to both labels and takes the symbol's height from the
    // text's font.
    refresh(OperatorChanges::all());
}

void LinkBadge::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (!changes.hasAny({P::readoutLink, P::readoutTraffic})) return;
    const Look look = lookFor(model_.readoutLink(), model_.readoutTraffic());
    // A rate moving from 49.6 to 50.3 gives the same text and stops here. The initial look_ has an
    // empty text, which lookFor() never returns, so the first refresh always draws.
    if (look == look_) return;
    look_ = look;
    // On the card's surface.
    const QColor tint = readableOn(colour(look.colour), palette().color(QPalette::Base));
    symbol_->setPixmap(symbolPixmap(look.symbol, tint, text_->fontMetrics().height(), devicePixelRatioF()));
    text_->setText(look.text);
    setTextColour(text_, tint);
}

}  // namespace varn::ui
