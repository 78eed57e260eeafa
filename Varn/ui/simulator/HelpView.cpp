/*
 * Builds a fixed-size modal sheet once, in the constructor, from text literals: a bar with the
 * closing button over a scrolling column of sections. titledText makes one titled paragraph;
 * section appends a headed block to the column and hands back the block's own layout for the
 * constructor to fill. LegendSwatch paints one mark according to its kind, and the legend rows
 * pair each swatch with its explanation. Nothing is refreshed later, so a change of wording
 * belongs in the constructor.
 */
#include "Varn/ui/simulator/HelpView.hpp"

#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// A paragraph wrapped to its full height; `markdown` renders inline emphasis.
QLabel* paragraph(const QString& text, TextStyle style, bool markdown = false)
{
    auto* label = new QLabel(text);
    // Plain text shows characters such as * or < literally; markdown is for callers that pass
    // true, as the introduction does to get its emphasised word.
    label->setTextFormat(markdown ? Qt::MarkdownText : Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::font(style));
    setTextColour(label, secondaryColour());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Returns a box without a parent: the caller has to add it to a layout, which gives it an owner.
// The two labels become children of the box through its column.
QWidget* titledText(const QString& title, const QString& body)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(makeLabel(title, TextStyle::callout, QFont::DemiBold));
    column->addWidget(paragraph(body, TextStyle::caption));
    return box;
}

// The block is added to `content` before it has any rows, so callers only fill the returned
// column. The heading is already its first item, and whatever they add lands below it, 12 pixels
// apart.
QVBoxLayout* section(QVBoxLayout* content, const QString& title, const QString& symbol)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    const QFont headline = ui::font(TextStyle::headline);
    auto* icon = new QLabel;
    const int px = QFontMetrics(headline).height();
    // The colour is fixed into the pixmap here, and the label has no parent yet to inherit the
    // sheet's palette from, so it is taken from the simulator palette directly.
    icon->setPixmap(symbolPixmap(symbol, simulatorPalette().color(QPalette::WindowText), px));
    heading->addWidget(icon);
    heading->addWidget(makeLabel(title, TextStyle::headline));
    heading->addStretch(1);
    column->addLayout(heading);
    content->addWidget(box);
    return column;
}

}  // namespace

// --- LegendSwatch

LegendSwatch::LegendSwatch(Kind kind, const QColor& personColour, QWidget* parent)
    : QWidget(parent), kind_(kind), personColour_(personColour)
{
    // The insets in paintEvent are absolute pixels measured against this size, so the two have to
    // change together.
    setFixedSize(34, 34);
}

// Draws in three layers: a dark rounded base, the mark for `kind_`, then a thin outline. A new
// kind without a case here would show only the base and the outline.
void LegendSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // As a QRectF the centre of the 34 pixel square is exactly 17; the integer QRect would round
    // it to 16 and shift the centred marks.
    const QRectF r(rect());
    QPainterPath base;
    base.addRoundedRect(r, 6, 6);
    p.fillPath(base, QColor(0, 0, 0, int(0.55 * 255)));

    switch (kind_) {
    case Kind::person: {
        QFont f = ui::font(TextStyle::body, QFont::DemiBold);
        f.setPixelSize(18);
        const int px = 20;
        // 17 - 10 = 7, so the 20 pixel figure spans 7 to 27 both ways. This is the only case that
        // uses `personColour_`.
        p.drawPixmap(QPointF(r.center().x() - px / 2.0, r.center().y() - px / 2.0),
                     symbolPixmap(QStringLiteral("figure.stand"), personColour_, px, devicePixelRatioF()));
        break;
    }
    case Kind::lines: {
        // Three equal gaps around two 1-point bars.
        const double gap = (r.width() - 2) / 3;
        // For 34 pixels the gap is 32 / 3, about 10.67: the bars start at 10.67 and 22.33, which
        // leaves another 10.67 after the second.
        for (int i = 1; i <= 2; ++i) p.fillRect(QRectF(i * gap + (i - 1), 5, 1, r.height() - 10), white(0.5));
        break;
    }
    case Kind::marker: p.fillRect(QRectF(r.center().x() - 1, 5, 2, r.height() - 10), colour(NamedColour::cyan)); break;
    case Kind::deadband: {
        QPainterPath band;
        // Spans 9 to 25 across and 6 to 28 down, centred on the same axis as the marker bar.
        band.addRoundedRect(QRectF(r.center().x() - 8, 6, 16, r.height() - 12), 2, 2);
        p.fillPath(band, white(0.16));
        break;
    }
    case Kind::lookingRoom: {
        const QRectF area = r.adjusted(4, 4, -4, -4);
        // Runs from the right edge to the left, so stop 0, the stronger tint, lies on the right
        // and the shade fades out leftwards.
        QLinearGradient shade(area.right(), 0, area.left(), 0);
        shade.setColorAt(0, withOpacity(colour(NamedColour::mint), 0.45));
        shade.setColorAt(1, Qt::transparent);
        p.fillRect(area, shade);
        break;
    }
    case Kind::crosshair: {
        p.setPen(QPen(white(0.4), 1));
        p.drawLine(QPointF(r.center().x() - 6, r.center().y()), QPointF(r.center().x() + 6, r.center().y()));
        p.drawLine(QPointF(r.center().x(), r.center().y() - 6), QPointF(r.center().x(), r.center().y() + 6));
        break;
    }
    case Kind::hud: {
        QFont f = monospacedFont(TextStyle::caption2, QFont::Bold);
        f.setPixelSize(7);
        p.setFont(f);
        p.setPen(colour(NamedColour::green));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("LOCKED"));
        break;
    }
    }

    p.setPen(QPen(white(0.12), 1));
    p.setBrush(Qt::NoBrush);
    // A 1 pixel pen straddles its path, so the half pixel inset keeps the whole stroke inside the
    // widget. With radius 5.5 its outer edge has radius 6 and follows the corners of the base.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

// --- HelpView

HelpView::HelpView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Help & Legend"));
    setModal(true);
    setFixedSize(sheetWidth, sheetHeight);
    setPalette(simulatorPalette());
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    // A plain child widget paints no background by itself; without this the bar's own colour would
    // not show.
    bar->setAutoFillBackground(true);
    // Starts from the bar's current palette so that only the background differs from the sheet and
    // the text colours stay as inherited.
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, QColor(40, 40, 43));
    bar->setPalette(barPalette);
    auto* header = new QHBoxLayout(bar);
    header->setContentsMargins(20, 14, 20, 14);
    auto* icon = new QLabel(bar);
    icon->setPixmap(symbolPixmap(QStringLiteral("questionmark.circle.fill"),
                                 simulatorPalette().color(QPalette::WindowText), 18));
    header->addWidget(icon);
    header->addWidget(makeLabel(QStringLiteral("Help & Legend"), TextStyle::title3, QFont::DemiBold));
    header->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), bar);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    outer->addWidget(bar);
    outer->addWidget(new Divider(1.0, Qt::Horizontal, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the body as wide as the viewport, so paragraphs wrap to it. With the horizontal bar
    // switched off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    // Always on, so the wrapping width does not depend on whether the content overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(24);
    // The scroll area takes ownership of the body. Qt wants the layout installed before this call;
    // the rows themselves can follow later.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    content->addWidget(paragraph(
        QStringLiteral("This app pretends to be a camera on a motorized rig that keeps a moving person nicely framed "
                       "\u2014 all by itself. Nothing here is real hardware; it's a practice playground for getting "
                       "the *feel* right. Below is what you're looking at and what each knob does."),
        TextStyle::callout, true));

    QVBoxLayout* legend = section(content, QStringLiteral("What you see in the camera view"), QStringLiteral("viewfinder"));
    struct Row {
        LegendSwatch::Kind kind;
        const char* title;
        const char* body;
    };
    // Shown in this order. The narrow literals hold dashes and curly quotes and are decoded with
    // fromUtf8 below, so the build has to store them as UTF-8.
    const Row rows[] = {
        {LegendSwatch::Kind::person, "The person",
         "The subject the rig is following, drawn as a head-and-shoulders shape sized to how big they look. GREEN means "
         "the rig has a solid lock; AMBER means it briefly lost them (they walked behind something, or you flipped "
         "\u201cSubject lost\u201d). A small arrow shows which way they're walking."},
        {LegendSwatch::Kind::lines, "Rule-of-thirds lines",
         "The two faint vertical guide lines. Framing a person on a third (rather than dead center) is the classic "
         "pleasing look \u2014 these are just reference lines, like a photographer's grid."},
        {LegendSwatch::Kind::marker, "Cyan target marker",
         "Where the rig is actually AIMING. When the subject stands still it sits in the center; when they walk it "
         "glides toward a third to leave room ahead of them (see \u201cLead room\u201d below). It's the rig's "
         "intention made visible."},
        {LegendSwatch::Kind::deadband, "The \u201cclose enough\u201d band",
         "The faint band around the target marker. As long as the subject sits inside it, the rig holds still instead "
         "of chasing every tiny wobble. This is what stops it twitching when someone just shifts their weight."},
        {LegendSwatch::Kind::lookingRoom, "Looking room (mint shading)",
         "The soft green-tinted area ahead of a walking subject \u2014 the open space the rig deliberately leaves in "
         "front of them so they have somewhere to \u201cwalk into.\u201d It only appears while they're actually "
         "moving."},
        {LegendSwatch::Kind::crosshair, "Center crosshair",
         "A faint cross marking the true center of the frame, so you can always see how far off-center the current "
         "framing is."},
        {LegendSwatch::Kind::hud, "Corner readouts & badges",
         "Live status in the corners: LOCKED / LOST / OCCLUDED, how confident the detection is, and the current aim "
         "speed. Amber badges warn when the subject is moving almost too fast to keep up (LOW HEADROOM) or the pretend "
         "motor is being pushed too hard (SLIP RISK)."},
    };
    for (const Row& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        // Green is passed for each kind but shows only in the person swatch, matching the lock
        // colour its text describes.
        line->addWidget(new LegendSwatch(row.kind, colour(NamedColour::green)), 0, Qt::AlignTop);
        line->addWidget(titledText(QString::fromUtf8(row.title), QString::fromUtf8(row.body)), 1);
        legend->addLayout(line);
    }

    QVBoxLayout* controls = section(content, QStringLiteral("What the main controls do"),
                                    QStringLiteral("slider.horizontal.3"));
    const std::pair<const char*, const char*> controlRows[] = {
        {"Deadband",
         "How big the \u201cclose enough\u201d zone is. Bigger = the rig ignores more wobble and holds steadier, but "
         "reacts a touch later. Smaller = tighter, snappier tracking that may twitch on small movements."},
        {"Max speed",
         "The fastest the rig is allowed to swing. It needs to be comfortably faster than the person walks, or it falls "
         "behind. On real hardware this would be the motor's safe top speed."},
        {"Lead room (and why it leads)",
         "When the subject walks, good operators aim slightly AHEAD of them so there's open space in their direction of "
         "travel \u2014 it looks intentional, not like the camera is chasing. \u201cLead room\u201d turns that on and "
         "sets how far ahead it aims. It eases back to center when they stop."},
        {"Search nudge",
         "What the rig does the instant it loses the subject: instead of freezing, it creeps a little further in the "
         "direction they were heading \u2014 giving someone who just stepped out of frame a moment to step back in "
         "\u2014 then stops and waits."},
        {"Presets",
         "Saved bundles of all the \u201cfeel\u201d settings. Pick a built-in (Cinematic, News, Locked-down) for a "
         "known-good starting point, then tweak. You can save your own with \u201cSave as\u2026\u201d."},
        {"Scenarios",
         "One-click rehearsals \u2014 a pacing presenter, a fast cross, someone walking behind a pillar, and so on. They "
         "set up the subject's motion for you so you can watch how your settings handle a realistic shot."},
    };
    for (const auto& [title, text] : controlRows)
        controls->addWidget(titledText(QString::fromUtf8(title), QString::fromUtf8(text)));

    QVBoxLayout* scorecard = section(content, QStringLiteral("Reading the Scorecard"), QStringLiteral("checklist"));
    scorecard->addWidget(paragraph(
        QStringLiteral("The Scorecard grades how good your current settings are on the running scenario, like a report "
                       "card. Each line is one quality (how quickly it settles, how steady the framing is, how smooth "
                       "the motion is, and so on) with a colored dot:"),
        TextStyle::callout, true));
    // Each dot takes its colour from the same entry as its text, so reordering the entries cannot
    // mismatch them.
    const std::pair<NamedColour, const char*> dots[] = {
        {NamedColour::green, "Good \u2014 this quality is where you'd want it."},
        {NamedColour::orange, "OK \u2014 acceptable, but there's room to improve."},
        {NamedColour::red, "Poor \u2014 worth adjusting the related setting."},
    };
    for (const auto& [dotColour, text] : dots) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* dot = new StatusDot(9);
        dot->setColour(colour(dotColour));
        line->addWidget(dot, 0, Qt::AlignTop);
        line->addWidget(paragraph(QString::fromUtf8(text), TextStyle::caption), 1);
        scorecard->addLayout(line);
    }
    scorecard->addWidget(paragraph(
        QStringLiteral("The big letter (A\u2013F) and number (0\u2013100) at the top roll all of those up into one "
                       "overall grade. Use \u201cSnapshot A / B\u201d to freeze two different setups side by side and "
                       "compare them on the same scenario."),
        TextStyle::callout, true));
    // Takes up spare height when the sections are shorter than the viewport; otherwise the layout
    // would spread it among them.
    content->addStretch(1);
}

}  // namespace varn::ui
