/*
 * Builds the whole prompt once, in the constructor, from a copy of the prompt data: header, notes,
 * the two angle rows, a warning when tilt is at its limit, and the answer buttons. The static
 * functions produce the wording from flags and angles alone, so they work without a widget. The
 * buttons call keep and confirmRezero, which only forward to the model and leave this widget as it
 * is. Because the labels wrap, the height is worked out from the layout for a given width.
 */
#include "Varn/ui/operator/RestoredPositionSheet.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace varn::ui {

namespace {

constexpr int padding = 22;

QLabel* wrapped(const QString& text, const TextColour& colour)
{
    return wrappingLabel(text, TextStyle::caption, colour);
}

// One row of the angles box: the axis, the angle, the limit note.
QWidget* angleRow(const QString& axis, const QString& angle, const QString& note, bool atLimit)
{
    // The row is created without a parent; the layout it is added to gives it an owner.
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* name = new QLabel(axis);
    name->setFont(sectionTitleFont());
    setTextColour(name, TextTone::secondary);
    // The fixed widths of the axis and angle labels keep the columns of the PAN and TILT rows
    // aligned.
    name->setFixedWidth(38);
    h->addWidget(name);
    auto* value = new QLabel(angle);
    // Both rows use the same names for their inner labels, so a lookup has to start from the row,
    // which the constructor names separately.
    value->setObjectName(QStringLiteral("angle"));
    value->setFont(monospacedFont(TextStyle::callout, QFont::DemiBold));
    setTextColour(value, atLimit ? colour(NamedColour::orange) : value->palette().color(QPalette::WindowText));
    value->setFixedWidth(80);
    h->addWidget(value);
    auto* limit = new QLabel(note);
    limit->setObjectName(QStringLiteral("note"));
    limit->setFont(ui::font(TextStyle::caption));
    // The explicit TextColour gives the two branches a common type, since the other one is a
    // TextTone.
    setTextColour(limit, atLimit ? TextColour(colour(NamedColour::orange)) : TextTone::secondary);
    h->addWidget(limit);
    h->addStretch(1);
    h->addSpacing(8);
    return row;
}

}  // namespace

QString RestoredPositionSheet::panText(double panDeg)
{
    // Rounding comes before wrapping: 359.996 rounds to 360.00 and is shown as "0.00°".
    return panAngleText(panDeg, 2);
}

QString RestoredPositionSheet::tiltText(double tiltDeg)
{
    // The sign is printed for positive angles too: 2.5 gives "+2.50°".
    return signedText(tiltDeg, 2, QStringLiteral("°"));
}

QString RestoredPositionSheet::tiltLimitNote(double tiltLimitDeg, bool atLimit)
{
    // A limit of 30 reads "soft limit ±30.0°", followed by " — AT LIMIT" when the flag is set.
    QString note = qformat("soft limit ±%.1f°", tiltLimitDeg);
    if (atLimit) note += QStringLiteral(" — AT LIMIT");
    return note;
}

QString RestoredPositionSheet::title(const RestoredPositionPrompt& prompt)
{
    // The reboot flag is tested first, so it decides the wording when both flags are set. The
    // explanation tests the flags in the same order, which keeps heading and text about the same
    // case.
    if (prompt.firmwareRebooted) return QStringLiteral("The rig lost power — verify its position");
    if (prompt.restoredFromPersisted) return QStringLiteral("Verify the restored rig position");
    return QStringLiteral("Verify the rig position");
}

QString RestoredPositionSheet::explanation(const RestoredPositionPrompt& prompt)
{
    if (prompt.firmwareRebooted)
        return QStringLiteral("The rig rebooted and lost its position counters, so Varn handed it back the angles it "
                              "believed. Its motors were dead until now.");
    if (prompt.restoredFromPersisted)
        return QStringLiteral("The rig rebooted, so Varn handed it back the angles from the last session.");
    return QStringLiteral("These are the angles the rig is reporting — Varn did not need to restore them.");
}

// The prompt is copied, but the model is kept by reference and must outlive the sheet. The labels
// are filled only here, so a changed prompt needs a new sheet.
RestoredPositionSheet::RestoredPositionSheet(OperatorModel& model, const RestoredPositionPrompt& prompt,
                                             QWidget* parent)
    : QWidget(parent), model_(model), prompt_(prompt)
{
    const QColor orange = colour(NamedColour::orange);
    const TextColour secondary = TextTone::secondary;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(14);

    // Header: the symbol, the title and the explanation.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    const QString headerSymbol = prompt.tiltAtLimit ? QStringLiteral("exclamationmark.triangle.fill")
                                                    : QStringLiteral("arrow.counterclockwise.circle");
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("headerSymbol"));
    // The pixmap does not tell which symbol it was drawn from, so the name is kept as a property.
    symbol->setProperty("symbolName", headerSymbol);
    // Colour and pixel ratio are read once here; the pixmap is not redrawn if the palette or the
    // screen changes later.
    symbol->setPixmap(
        symbolPixmap(headerSymbol, prompt.tiltAtLimit ? orange : secondary.on(palette()), 22, devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLabel = wrappingLabel(title(prompt), TextStyle::title3, QColor(), nullptr, QFont::Bold);
    titleLabel->setObjectName(QStringLiteral("title"));
    titles->addWidget(titleLabel);
    auto* explanationLabel = wrappingLabel(explanation(prompt), TextStyle::callout, secondary);
    explanationLabel->setObjectName(QStringLiteral("explanation"));
    titles->addWidget(explanationLabel);
    // The stretch gives the titles all the width beside the symbol, which is the width their text
    // wraps to.
    header->addLayout(titles, 1);
    column->addLayout(header);

    // This notice and the paragraph after it do not depend on the prompt's flags; they also appear
    // when the angles needed no restoring.
    auto* released = new SymbolLabel(
        QStringLiteral("bolt.slash.fill"),
        QStringLiteral("The motors are RELEASED while this prompt is open — the rig can be turned by hand. Support "
                       "the camera while you adjust it, then confirm below to power the motors back on."),
        TextStyle::caption);
    released->setColour(orange);
    released->setWrapping(true);
    column->addWidget(released);

    column->addWidget(wrapped(
        QStringLiteral("These angles are only right if nobody moved the stage since — including a bump while it was "
                       "powered off, which 0.00° readings would not reveal. If they don't match the rig, turn PAN and "
                       "TILT by hand to their zero/home pose and confirm — that sets both axes to 0° exactly where "
                       "you left them."),
        secondary));

    // The angles box.
    auto* box = new RoundedBox(withOpacity(palette().color(QPalette::WindowText), 0.06), 8, 10,
                               QBoxLayout::TopToBottom);
    box->content()->setSpacing(8);
    // Pan has no soft limit, so its row is never marked as being at one.
    auto* pan = angleRow(QStringLiteral("PAN"), panText(prompt.panDeg), QStringLiteral("0–360° heading — no soft limit"),
                         false);
    pan->setObjectName(QStringLiteral("panRow"));
    box->content()->addWidget(pan);
    box->content()->addWidget(horizontalDivider());
    // The row's colour, its note and the warning below all follow the prompt's tiltAtLimit flag;
    // the sheet does not compare the angle with the limit itself.
    auto* tilt = angleRow(QStringLiteral("TILT"), tiltText(prompt.tiltDeg),
                          tiltLimitNote(prompt.tiltLimitDeg, prompt.tiltAtLimit), prompt.tiltAtLimit);
    tilt->setObjectName(QStringLiteral("tiltRow"));
    box->content()->addWidget(tilt);
    column->addWidget(box);

    // The extra warning makes the sheet taller, which the layout-based height takes into account.
    if (prompt.tiltAtLimit) {
        auto* warning = new SymbolLabel(
            QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("Tilt was restored AT or PAST its soft limit — with the motors back on the rig will refuse "
                           "to tilt further in that direction until it is re-zeroed or moved back inside the limit."),
            TextStyle::caption);
        warning->setObjectName(QStringLiteral("limitWarning"));
        warning->setColour(orange);
        warning->setWrapping(true);
        column->addWidget(warning);
    }

    auto* answers = new QHBoxLayout;
    keep_ = new QPushButton(QStringLiteral("Keep restored position"));
    keep_->setToolTip(QStringLiteral(
        "Trust the restored angles and power the motors back on — the same thing that happens if you just close this "
        "prompt"));
    // With autoDefault off on both buttons, a surrounding dialog does not turn whichever has the
    // focus into its default button for Return.
    keep_->setAutoDefault(false);
    connect(keep_, &QPushButton::clicked, this, &RestoredPositionSheet::keep);
    answers->addWidget(keep_);
    answers->addStretch(1);
    rezero_ = new QPushButton(QStringLiteral("Axes zeroed — enable motors"));
    rezero_->setToolTip(
        QStringLiteral("Set BOTH axes to 0° at the pose you just turned them to, then re-enable the motors"));
    rezero_->setAutoDefault(false);
    makeProminent(rezero_);
    connect(rezero_, &QPushButton::clicked, this, &RestoredPositionSheet::confirmRezero);
    answers->addWidget(rezero_);
    column->addLayout(answers);

}

void RestoredPositionSheet::keep()
{
    model_.keepRestoredPosition();
}

void RestoredPositionSheet::confirmRezero()
{
    model_.confirmRezero();
}

QSize RestoredPositionSheet::sizeHint() const
{
    // The width is fixed and the height follows from it, so longer texts make the sheet taller,
    // not wider.
    return {sheetWidth, heightForWidth(sheetWidth)};
}

int RestoredPositionSheet::heightForWidth(int width) const
{
    // The total height includes the margins around the layout. Without height-for-width support
    // the layout's plain size hint is used, whatever the width.
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height();
}

}  // namespace varn::ui
