/*
 * Turns text styles and role names into Qt fonts and colours, and keeps coloured text in step with
 * the palette it is shown on. readableOn searches for a lightness by measuring candidates with
 * over and contrastRatio. setTextColour is where a TextColour meets a widget: a fixed colour is
 * painted once, while one with a rule goes to a single application-wide follower. The follower
 * stores the rule by widget, runs it again when a watched palette or parent changes, and writes
 * the result into the widget's own palette.
 */
#include "Varn/ui/common/Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

}  // namespace

QFont font(TextStyle style, QFont::Weight weight, bool monospacedDigits)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize(style));
    // Normal is also the default argument, so a headline asked for at Normal comes out DemiBold;
    // any other weight is used as given.
    f.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    // The desktop's sans fonts (DejaVu, Cantarell, Noto) draw digits of one width already, so
    // readouts with monospaced digits need no other font.
    (void)monospacedDigits;
    return f;
}

QFont monospacedFont(TextStyle style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize(style));
    f.setWeight(weight);
    return f;
}

QColor colour(NamedColour named)
{
    switch (named) {
    case NamedColour::green: return QColor(52, 199, 89);
    case NamedColour::orange: return QColor(255, 149, 0);
    case NamedColour::red: return QColor(255, 59, 48);
    case NamedColour::blue: return QColor(0, 122, 255);
    case NamedColour::cyan: return QColor(50, 173, 230);
    case NamedColour::yellow: return QColor(255, 204, 0);
    case NamedColour::mint: return QColor(0, 199, 190);
    case NamedColour::teal: return QColor(48, 176, 199);
    case NamedColour::indigo: return QColor(88, 86, 214);
    case NamedColour::purple: return QColor(175, 82, 222);
    case NamedColour::pink: return QColor(255, 45, 85);
    case NamedColour::grey: return QColor(142, 142, 147);
    }
    return QColor(142, 142, 147);
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * c.alphaF()));
    return c;
}

namespace {

double linearOf(double srgb)
{
    return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

}  // namespace

// Alpha plays no part, so a translucent colour has to go through over before it is measured.
double luminance(const QColor& c)
{
    return 0.2126 * linearOf(c.redF()) + 0.7152 * linearOf(c.greenF()) + 0.0722 * linearOf(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero and sets the top of the range: white on black
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

// Bisects between the text's own lightness, which fails, and black or white, whichever contrasts
// more with the background. Green (52, 199, 89) on white reads about 2.2:1, so for a minimum of
// 4.5 it is darkened until it just passes. A minimum that nothing can reach, such as 22, ends at
// the black or white extreme.
QColor readableOn(const QColor& text, const QColor& background, double minimum)
{
    const auto reads = [&background](const QColor& c, double needed) {
        return contrastRatio(over(c, background), background) >= needed;
    };
    if (reads(text, minimum)) return text;
    const bool darken = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background);
    // Only the lightness moves: hue and saturation stay, so an orange stays an orange.
    const float hue = std::max(0.0f, text.hslHueF());  // -1 for a grey
    const float saturation = text.hslSaturationF();
    const auto withLightness = [&](double lightness) {
        QColor c = QColor::fromHslF(hue, saturation, float(lightness));
        c.setAlphaF(text.alphaF());
        return c;
    };
    // A little above the minimum, so the drawn colour's whole-number channels stay above it.
    const double target = minimum + 0.05;
    double reading = darken ? 0.0 : 1.0;
    double failing = text.lightnessF();
    // `reading` holds a lightness that passes, or the extreme it started from; `failing` holds one
    // that does not. Each round halves the gap, so 24 rounds leave less than a ten-millionth, and
    // returning `reading` stays on the passing side.
    for (int i = 0; i < 24; ++i) {
        const double mid = (reading + failing) / 2;
        (reads(withLightness(mid), target) ? reading : failing) = mid;
    }
    return withLightness(reading);
}

QColor secondaryText(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.62);
}

QColor tertiaryText(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.38);
}

QColor toneOf(const QPalette& palette, TextTone tone)
{
    return tone == TextTone::secondary ? secondaryText(palette) : tertiaryText(palette);
}

TextColour::TextColour(TextTone tone) : rule_([tone](const QPalette& p) { return toneOf(p, tone); }) {}

// The named colour is fitted anew to each palette the rule is given, so it can be darkened on a
// light background and stay as it is on a dark one. Without `ui::` the name would find this member
// instead.
TextColour TextColour::readableOn(NamedColour named, QPalette::ColorRole background)
{
    return TextColour(Rule([named, background](const QPalette& p) {
        return ui::readableOn(colour(named), p.color(background));
    }));
}

namespace {

void paintText(QWidget* widget, const QColor& textColour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, textColour);
    p.setColor(QPalette::Text, textColour);
    widget->setPalette(p);
}

// Gives the widgets whose text takes a colour of their palette that colour again whenever
// their palette changes or they move to another parent. Lives with the application.
class PaletteTextFollower final : public QObject {
public:
    static PaletteTextFollower& instance()
    {
        // The QPointer turns null when the application deletes the follower as its child, so a
        // later application gets a new one.
        static QPointer<PaletteTextFollower> follower;
        if (!follower) follower = new PaletteTextFollower(QCoreApplication::instance());
        return *follower;
    }

    // A second call for the same widget swaps the rule without adding another connection. The
    // entry has to go when the widget is destroyed, since a new widget could get the same address
    // and inherit the rule.
    void follow(QWidget* widget, TextColour::Rule rule)
    {
        if (!rules_.contains(widget)) {
            widget->installEventFilter(this);
            connect(widget, &QObject::destroyed, this, [this, widget] { rules_.remove(widget); });
        }
        rules_.insert(widget, std::move(rule));
        watchParentOf(widget);
        apply(widget);
    }
    void forget(QWidget* widget)
    {
        if (rules_.remove(widget) == 0) return;
        // The event filter stays installed: the widget may also be watched as the parent of a
        // followed one, and apply ignores a widget without a rule.
        disconnect(widget, &QObject::destroyed, this, nullptr);
    }

    // A followed widget's own palette changes when any colour it does not set itself changes;
    // its parent's, also when only the text colour does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->type() == QEvent::PaletteChange) {
            apply(widget);
            for (QObject* child : widget->children()) {
                if (auto* w = qobject_cast<QWidget*>(child)) apply(w);
            }
        } else if (event->type() == QEvent::ParentChange && rules_.contains(widget)) {
            watchParentOf(widget);
            apply(widget);
        }
        return false;
    }

private:
    using QObject::QObject;

    // The palette the widget is shown on: its nearest ancestor's that takes no text colour of
    // its own from it, or the application's.
    QPalette shownOn(const QWidget* widget) const
    {
        // Skipping followed ancestors keeps a tone from being applied twice: a secondary label in
        // a secondary parent would otherwise drop from 0.62 to about 0.38.
        for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
            if (!rules_.contains(w)) return w->palette();
        }
        return QApplication::palette(widget);
    }
    void watchParentOf(QWidget* widget)
    {
        if (QWidget* parent = widget->parentWidget()) parent->installEventFilter(this);
    }
    void apply(QWidget* widget)
    {
        const auto it = rules_.constFind(widget);
        if (it == rules_.constEnd()) return;
        const QColor textColour = (*it)(shownOn(widget));
        // Painting sends the widget a palette change of its own: it finds the colour in place.
        const QPalette& p = widget->palette();
        // The comparison ends the recursion, as setPalette leads back here through the event
        // filter. A rule must therefore give the same colour for the same palette.
        if (p.color(QPalette::WindowText) != textColour || p.color(QPalette::Text) != textColour)
            paintText(widget, textColour);
    }

    QHash<const QWidget*, TextColour::Rule> rules_;
};

}  // namespace

void setTextColour(QWidget* widget, const TextColour& textColour)
{
    // Wherever the rule is dropped, forget comes before the new palette is set; otherwise the
    // follower would answer that palette change by painting the old rule's colour again.
    if (!textColour.isValid()) {
        // The palette's own text colour: what the parent shows.
        PaletteTextFollower::instance().forget(widget);
        widget->setPalette(widget->parentWidget() ? widget->parentWidget()->palette() : QPalette());
        return;
    }
    if (textColour.followsPalette()) {
        PaletteTextFollower::instance().follow(widget, [textColour](const QPalette& p) { return textColour.on(p); });
        return;
    }
    PaletteTextFollower::instance().forget(widget);
    paintText(widget, textColour.on(widget->palette()));
}

void styleLabel(QLabel* label, TextStyle style, QFont::Weight weight, const TextColour& textColour)
{
    label->setFont(font(style, weight));
    // With no colour given, the label keeps the one it has, including a rule set earlier.
    if (textColour.isValid()) setTextColour(label, textColour);
}

void styleSectionTitle(QLabel* label)
{
    QFont f = font(TextStyle::caption2, QFont::DemiBold);
    f.setCapitalization(QFont::AllUppercase);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(f);
    setTextColour(label, TextTone::secondary);
}

}  // namespace varn::ui
