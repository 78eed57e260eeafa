/*
 * Turns the camera state and the model's readouts into the preview pane. A change notice reaches
 * refresh(), which chooses between card and live view and derives three small value structs. When
 * one differs from the stored copy it replaces it, the panels are rendered to pixmaps again, and
 * the live view is told once. paintDecorations(), called back by the live view, then draws from
 * those stored results without laying out text. Clicks arrive through an event filter on the live
 * view, become image coordinates and go to the tracker's engine and, while a clip is recorded, to
 * the recorder.
 */
#include "Varn/ui/operator/OperatorPreviewView.hpp"

#include "Varn/camera/CameraVideoSource.hpp"
#include "Varn/camera/ClipRecorder.hpp"
#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/LivePreviewView.hpp"
#include "Varn/ui/operator/PreviewGeometry.hpp"
#include "Varn/ui/operator/OperatorStageLayout.hpp"
#include "Varn/vision/VisionSubjectTracker.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

constexpr int headerGap = 8;
// Farthest a release may lie from its press and still count as a click, in widget coordinates.
constexpr double tapSlop = 6;

// A card that says why there is no picture: symbol, title, message (and a button), centred
// on a black rounded rectangle with a faint border.
class StatusCard final : public QWidget {
public:
    // Builds the whole layout once from `card` and keeps no copy of it, so different content needs
    // a new StatusCard, which is what showContent() makes. The equal stretches at the top and
    // bottom hold the group in the middle.
    StatusCard(const PreviewCard& card, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("statusCard"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(14);
        column->addStretch(1);
        auto* symbol = new QLabel(this);
        // The card is black whatever the desktop theme, so the tone is worked out against black
        // and with a palette whose window text is white; the widget's own palette could give dark
        // text here.
        symbol->setPixmap(symbolPixmap(card.symbol, toneColour(card.tone, darkPalette(), Qt::black), 44, devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* title = new QLabel(card.title, this);
        title->setObjectName(QStringLiteral("title"));
        styleLabel(title, TextStyle::title3, QFont::DemiBold, Qt::white);
        column->addWidget(title, 0, Qt::AlignHCenter);
        auto* message = wrappingLabel(card.message, TextStyle::callout, white(0.62), this);
        message->setObjectName(QStringLiteral("message"));
        message->setAlignment(Qt::AlignHCenter);
        message->setMaximumWidth(card.offersFix ? 440 : 420);
        // Centred, at most that wide, as tall as its lines need.
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        // The factor 100 against 1 on each side gives the message nearly all the width until it
        // reaches its maximum; the side stretches then share the rest. An alignment flag instead
        // would hold the label to its size hint.
        centred->addWidget(message, 100);
        centred->addStretch(1);
        column->addLayout(centred);
        if (card.offersFix) {
            auto* fix = new QPushButton(QStringLiteral("Copy Command ▸ Join the video Group"), this);
            fix->setObjectName(QStringLiteral("fix"));
            fix->setIcon(labelledSymbolIcon(QStringLiteral("gearshape"), fix->palette().color(QPalette::ButtonText), 16));
            fix->setIconSize(labelledSymbolSize(16));
            fix->setToolTip(QStringLiteral("Copies “%1” to the clipboard: run it in a terminal, then log out and in again")
                                .arg(QString::fromLatin1(OperatorPreviewView::fixCommand)));
            // Inside a dialog, an auto-default button would also answer the Enter key.
            fix->setAutoDefault(false);
            fix->setMinimumHeight(30);
            connect(fix, &QPushButton::clicked, this, [] {
                // `$USER` is copied as it stands; the shell it is pasted into expands it.
                QGuiApplication::clipboard()->setText(QString::fromLatin1(OperatorPreviewView::fixCommand));
            });
            column->addWidget(fix, 0, Qt::AlignHCenter);
        }
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(white(0.14), 1));
        p.setBrush(Qt::black);
        // The half-pixel inset puts the 1-wide pen on pixel centres and keeps the whole border
        // inside the widget: at 400 wide it runs from 0.5 to 399.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    static QPalette darkPalette()
    {
        QPalette p;
        p.setColor(QPalette::WindowText, Qt::white);
        return p;
    }
};

// Expects a magnitude, since any negative value would take the first branch. The branch is chosen
// before rounding: 3.24 gives "3.2°/s" and 12.6 gives "13°/s", while 9.97 gives "10.0°/s".
QString speedText(double v)
{
    return v < 10 ? qformat("%.1f°/s", v) : qformat("%.0f°/s", v);
}

// A capsule chip: bold caption-2 text in the colour on the colour at 18 %.
QSize chipSize(const QString& text, const QFont& f)
{
    // Leaves 6 on each side of the text and 2 above and below. renderStatusPanel() measures with
    // this and paintChip() draws with it, so the room reserved and the capsule drawn stay equal.
    const QFontMetrics fm(f);
    return {fm.horizontalAdvance(text) + 12, fm.height() + 4};
}

// Leaves its font and pen set on the painter, so whatever is drawn afterwards must set its own.
void paintChip(QPainter& p, const QPointF& at, const QString& text, const QColor& c, const QFont& f)
{
    const QSize size = chipSize(text, f);
    const QRectF r(at, QSizeF(size));
    paintCapsule(p, r, withOpacity(c, 0.18));
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

QPixmap transparentPixmap(QSize size, double dpr)
{
    // Rounds up to whole device pixels so a fractional scale does not cut the last row or column:
    // 101 wide at 1.25 is 126.25, so 127.
    QPixmap pm(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
    pm.setDevicePixelRatio(dpr);
    // A pixmap made from a size has undefined contents until it is filled.
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

// A known device name is enough for the live view once access is granted, even before the camera
// runs; authorized with neither a name nor a running camera is still starting. notDetermined, and
// a value with no case of its own, also ends as starting.
PreviewContent OperatorPreviewView::contentFor(CameraAuthState auth, bool isRunning, bool hasDeviceName)
{
    switch (auth) {
    case CameraAuthState::denied:
    case CameraAuthState::restricted: return PreviewContent::noAccess;
    case CameraAuthState::noDevice: return PreviewContent::noCamera;
    case CameraAuthState::authorized: return isRunning || hasDeviceName ? PreviewContent::live : PreviewContent::starting;
    case CameraAuthState::notDetermined: break;
    }
    return PreviewContent::starting;
}

// `live` shares the starting card so that each value returns something; showContent() asks for a
// card only for the other contents.
PreviewCard OperatorPreviewView::cardFor(PreviewContent content)
{
    switch (content) {
    case PreviewContent::noAccess:
        return {"video.slash.fill", Tone::red, QStringLiteral("Camera access denied"),
                QStringLiteral("Kelvo needs the camera to detect and track a subject. The camera's device files belong "
                               "to the “video” group: add your user to it (%1), log out and back in, then reopen the "
                               "app.")
                    .arg(QString::fromLatin1(fixCommand)),
                true};
    case PreviewContent::noCamera:
        return {"video.slash", Tone::orange, QStringLiteral("No camera found"),
                QStringLiteral("Plug in a built-in or external capture device (for example a Cam Link or U-Tap) and it "
                               "will be picked up automatically."),
                false};
    case PreviewContent::starting:
    case PreviewContent::live: break;
    }
    return {"camera", Tone::secondary, QStringLiteral("Starting camera…"),
            QStringLiteral("Connecting to the capture device."), false};
}

// Tracking being off outranks a lock, and the telemetry line exists only in the locked case.
// Confidence 0.874, error -0.031 and pan 12.4 give "conf 87% · errX -0.03 · pan +12°/s". Because
// the struct holds the rounded text, changes too small to show compare equal and cause no new
// rendering.
PreviewStatus PreviewStatus::of(const OperatorReadout::State& state, const OperatorReadout::Motion& motion)
{
    PreviewStatus s;
    if (!state.trackingEnabled) {
        s.dot = Tone::secondary;
        s.headline = QStringLiteral("TRACKING OFF");
    } else if (state.locked) {
        s.dot = Tone::green;
        s.headline = QStringLiteral("LOCKED");
        s.telemetry = qformat("conf %.0f%% · errX ", motion.confidence * 100) + signedText(motion.errorX, 2) +
                      QStringLiteral(" · pan ") + signedText(motion.panVelocityCommand, 0, QStringLiteral("°/s"));
    } else {
        s.dot = Tone::orange;
        s.headline = state.candidatesEmpty ? QStringLiteral("SEARCHING — no people detected")
                                           : QStringLiteral("SEARCHING — tap a person to lock");
    }
    // The two flags do not depend on the headline, so their chips can appear beside any of the
    // states above.
    s.searchNudge = state.nudging;
    s.lowHeadroom = state.headroomSlip;
    return s;
}

MotionBadge MotionBadge::of(double pan, double tilt)
{
    MotionBadge b;
    if (std::fabs(pan) > 0.1)
        b.items.push_back({pan > 0 ? QStringLiteral("arrow.right") : QStringLiteral("arrow.left"),
                           speedText(std::fabs(pan))});
    if (std::fabs(tilt) > 0.05)
        b.items.push_back({tilt > 0 ? QStringLiteral("arrow.down") : QStringLiteral("arrow.up"),
                           speedText(std::fabs(tilt))});
    return b;
}

LookingRoomShade LookingRoomShade::of(const OperatorReadout::State& state, double lead, double leadRoomMax)
{
    LookingRoomShade s;
    // Every hidden case returns the same default value, so a lead that changes while the shade is
    // hidden compares equal and triggers no repaint.
    if (!(state.locked && state.trackingEnabled && std::fabs(lead) > 0.02)) return s;
    s.shown = true;
    s.mintOnLeft = lead > 0;
    // Grows with the lead up to 0.18 at leadRoomMax and stays there: a lead of 0.05 with a maximum
    // of 0.2 gives 0.18 × 0.25 = 0.045. The 0.01 floor prevents division by zero when the maximum
    // is 0.
    s.opacity = 0.18 * std::min(1.0, std::fabs(lead) / std::max(0.01, leadRoomMax));
    return s;
}

// Keeps only a plain reference to the model, not a share in it, so the model must outlive this
// pane.
OperatorPreviewView::OperatorPreviewView(const std::shared_ptr<OperatorModel>& model, OperatorChangeFeed& feed,
                                         const Clock& clock, QWidget* parent)
    : QWidget(parent), model_(*model)
{
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = new SymbolLabel(QStringLiteral("camera.viewfinder"), QStringLiteral("LIVE CAMERA"),
                                  TextStyle::subheadline, QFont::DemiBold, header_);
    title->textLabel()->setFont(tracked(ui::font(TextStyle::subheadline, QFont::DemiBold), 1));
    title->setColour(TextTone::secondary);
    row->addWidget(title);
    deviceName_ = new QLabel(header_);
    deviceName_->setTextFormat(Qt::PlainText);
    styleLabel(deviceName_, TextStyle::caption, QFont::Normal, TextTone::secondary);
    row->addWidget(deviceName_);
    row->addStretch(1);

    area_ = new QWidget(this);
    live_ = new LivePreviewView(model, clock, area_);
    live_->setCursor(Qt::CrossCursor);
    // Mouse events go to the live view that covers the area, not to this pane, so they are picked
    // up here and handled in eventFilter().
    live_->installEventFilter(this);
    live_->setDecorations([this](QPainter& p, const QRectF& video) { paintDecorations(p, video); });

    connect(&feed, &OperatorChangeFeed::changed, this, &OperatorPreviewView::refresh);
    // Fills the pane before any notice has come. It has to follow the creation of the header label
    // and the live view, since refresh() uses both.
    refresh(OperatorChanges::all());
}

// The camera part and the readout part are independent, and one notice may bring either or both.
void OperatorPreviewView::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (changes.camera()) {
        const CameraVideoSource* camera = model_.camera();
        // Without a camera the name is empty too, so the label is hidden and the starting card
        // shows.
        const auto name = camera ? camera->activeDeviceName() : std::nullopt;
        deviceName_->setText(name ? QString::fromStdString(*name) : QString());
        deviceName_->setVisible(name.has_value());
        showContent(camera ? contentFor(camera->authState(), camera->isRunning(), name.has_value())
                           : PreviewContent::starting);
    }
    // The params count here because leadRoomMax scales the shade's opacity.
    if (changes.hasAny({P::readoutState, P::readoutMotion, P::params})) {
        const auto& state = model_.readoutState();
        const auto& motion = model_.readoutMotion();
        bool changed = false;
        // The null test makes sure a panel is rendered when none exists yet, whatever the
        // comparison says.
        if (auto s = PreviewStatus::of(state, motion); s != status_ || statusPanel_.isNull()) {
            status_ = s;
            renderStatusPanel();
            changed = true;
        }
        if (auto m = MotionBadge::of(motion.panVelocityCommand, motion.tiltVelocityCommand); m != motion_) {
            motion_ = m;
            renderMotionBadge();
            changed = true;
        }
        if (auto sh = LookingRoomShade::of(state, motion.panLeadOffset, model_.params().leadRoomMax); sh != shade_) {
            shade_ = sh;
            changed = true;
        }
        // One call covers all three parts, after their new values and pixmaps are in place.
        if (changed) live_->decorationsChanged();
    }
}

void OperatorPreviewView::showContent(PreviewContent content)
{
    // content_ already begins as `starting`, so without contentShown_ a first call with `starting`
    // would return here and no card would ever be made.
    if (contentShown_ && content == content_) return;
    contentShown_ = true;
    content_ = content;
    delete card_;
    // placeContent() and card() tell by this pointer whether a card exists, so it must not keep
    // the deleted address.
    card_ = nullptr;
    if (content == PreviewContent::live) {
        live_->show();
    } else {
        live_->hide();
        card_ = new StatusCard(cardFor(content), area_);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        card_->show();
    }
    placeContent();
}

void OperatorPreviewView::resizeEvent(QResizeEvent*)
{
    placeContent();
}

// Places the children by hand, since the pane has no layout. The area starts at the left edge
// below the header and is rounded down, so it never exceeds the computed fit. Live view and card
// both cover it; the live view is placed even while hidden, so it has the right size when shown
// again.
void OperatorPreviewView::placeContent()
{
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(0, 0, width(), headerHeight);
    const int top = headerHeight + headerGap;
    const QSizeF fit = stagelayout::previewFit(width(), height() - top, 0);
    area_->setGeometry(0, top, int(std::floor(fit.width())), int(std::floor(fit.height())));
    live_->setGeometry(area_->rect());
    if (card_) card_->setGeometry(area_->rect());
}

// Makes a click from a left press and the release that follows it. The base call at the end does
// not consume the event, so the live view still receives it.
bool OperatorPreviewView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == live_) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                pressed_ = true;
                pressedAt_ = e->position();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            // The flag drops a release whose press was not seen here, which would otherwise be
            // measured from an old position.
            if (e->button() == Qt::LeftButton && pressed_) {
                pressed_ = false;
                // Straight-line distance: 4 across and 4 down is 5.7 and counts as a click, 5 and
                // 5 is 7.1 and counts as a drag.
                if (QLineF(pressedAt_, e->position()).length() <= tapSlop) clickLiveArea(e->position());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Converts through the rectangle the video fills at this moment; a point with no image position is
// dropped before anything is told of it. The tracker and the recorder are each optional, and both
// get the same image coordinates.
void OperatorPreviewView::clickLiveArea(const QPointF& point)
{
    const auto at = preview::imagePoint(point, live_->videoRect());
    if (!at) return;
    if (VisionSubjectTracker* tracker = model_.tracker()) tracker->engine().selectSubject(at->x(), at->y());
    // Does not depend on the tracker, so a recorded clip keeps the tap even when there was none to
    // select with.
    if (model_.isRecordingClip()) {
        if (ClipRecorder* clips = model_.clipRecorder()) clips->recordEvent(ClipRecorderEvent::tap(at->x(), at->y()));
    }
}

// Works in two passes over the same rows: the first measures, the second paints into a pixmap of
// exactly that size. A new row or another gap must go into both, or the panel clips its content or
// leaves a hole. With a 15-high headline, 13-high telemetry and one 17-high chip, the height is 15
// + 4 + 13 + 4 + 17 = 53, plus 16 of padding = 69.
void OperatorPreviewView::renderStatusPanel()
{
    const QFont headline = ui::font(TextStyle::caption, QFont::DemiBold);
    const QFont telemetry = ui::font(TextStyle::caption2, QFont::Normal, true);
    const QFont chip = ui::font(TextStyle::caption2, QFont::Bold);
    const QFontMetrics hm(headline), tm(telemetry), cm(chip);
    constexpr int padding = 8, spacing = 4, dot = 9, dotGap = 6;

    struct Chip {
        QString text;
        QColor colour;
    };
    std::vector<Chip> chips;
    if (status_.searchNudge) chips.push_back({QStringLiteral("SEARCH NUDGE"), colour(NamedColour::yellow)});
    if (status_.lowHeadroom) chips.push_back({QStringLiteral("LOW HEADROOM"), colour(NamedColour::orange)});

    int width = dot + dotGap + hm.horizontalAdvance(status_.headline);
    int height = std::max(dot, hm.height());
    if (!status_.telemetry.isEmpty()) {
        // The panel is as wide as its widest row.
        width = std::max(width, tm.horizontalAdvance(status_.telemetry));
        height += spacing + tm.height();
    }
    for (const Chip& c : chips) {
        const QSize s = chipSize(c.text, chip);
        width = std::max(width, s.width());
        height += spacing + s.height();
    }
    const QSize size(width + 2 * padding, height + 2 * padding);
    statusPanel_ = transparentPixmap(size, devicePixelRatioF());
    QPainter p(&statusPanel_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 8, 8);

    int y = padding;
    const int rowHeight = std::max(dot, hm.height());
    // The panel's backing is dark in any theme, so the secondary dot is a translucent white
    // instead of a palette colour, and the other tones are worked out against black.
    const QColor dotColour = status_.dot == Tone::secondary ? white(0.62) : toneColour(status_.dot, palette(), Qt::black);
    p.setBrush(dotColour);
    // Centres the dot on the headline's row, which may be taller than the dot.
    p.drawEllipse(QRectF(padding, y + (rowHeight - dot) / 2.0, dot, dot));
    p.setFont(headline);
    p.setPen(Qt::white);
    p.drawText(QRect(padding + dot + dotGap, y, width, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               status_.headline);
    y += rowHeight;
    if (!status_.telemetry.isEmpty()) {
        y += spacing;
        p.setFont(telemetry);
        p.setPen(white(0.62));
        p.drawText(QRect(padding, y, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, status_.telemetry);
        y += tm.height();
    }
    for (const Chip& c : chips) {
        y += spacing;
        paintChip(p, QPointF(padding, y), c.text, c.colour, chip);
        y += chipSize(c.text, chip).height();
    }
}

void OperatorPreviewView::renderMotionBadge()
{
    // A null pixmap is how paintDecorations() knows there is no badge, so the old one goes before
    // the early return.
    motionPanel_ = QPixmap();
    if (motion_.items.empty()) return;
    QFont digits = ui::font(TextStyle::body, QFont::DemiBold, true);
    digits.setPixelSize(13);
    const QFontMetrics fm(digits);
    constexpr int symbol = 18, itemGap = 12, symbolGap = 6, hPad = 10, vPad = 5;
    int width = 0;
    for (const auto& item : motion_.items) width += symbol + symbolGap + fm.horizontalAdvance(item.text);
    // Gaps lie only between items. size() is unsigned, so the return on an empty list above also
    // keeps this subtraction from wrapping. Two texts of 40 and 36 give 2 × 24 + 76 + 12 = 136,
    // plus 20 of padding = 156.
    width += itemGap * int(motion_.items.size() - 1);
    const int height = std::max(symbol, fm.height());
    const QSize size(width + 2 * hPad, height + 2 * vPad);
    motionPanel_ = transparentPixmap(size, devicePixelRatioF());
    QPainter p(&motionPanel_);
    paintCapsule(p, QRectF(QPointF(0, 0), QSizeF(size)), QColor(0, 0, 0, 140));
    const QColor cyan = colour(NamedColour::cyan);
    int x = hPad;
    for (const auto& item : motion_.items) {
        // Symbol and text are each centred in the common row height, so either may be the taller
        // one.
        p.drawPixmap(x, vPad + (height - symbol) / 2, symbolPixmap(item.symbol, cyan, symbol, devicePixelRatioF()));
        x += symbol + symbolGap;
        p.setFont(digits);
        p.setPen(cyan);
        const int w = fm.horizontalAdvance(item.text);
        p.drawText(QRect(x, vPad, w, height), Qt::AlignLeft | Qt::AlignVCenter, item.text);
        x += w + itemGap;
    }
}

// Paints from back to front: shade, guide lines, badge, then the status panel. All but the last
// use coordinates relative to the video's top-left corner and are skipped when the video rectangle
// is empty.
void OperatorPreviewView::paintDecorations(QPainter& p, const QRectF& video)
{
    if (video.width() > 0 && video.height() > 0) {
        p.save();
        p.translate(video.topLeft());
        const double w = video.width();
        const double h = video.height();
        if (shade_.shown) {
            QLinearGradient gradient(0, 0, w, 0);
            const QColor mint = withOpacity(colour(NamedColour::mint), shade_.opacity);
            // Mint is strongest at the edge the shade marks and fades to nothing at the opposite
            // one.
            gradient.setColorAt(0, shade_.mintOnLeft ? mint : Qt::transparent);
            gradient.setColorAt(1, shade_.mintOnLeft ? Qt::transparent : mint);
            fillInBands(p, QRectF(0, 0, w, h), gradient);
        }
        // The rule of thirds and the centre cross: one-pixel lines (cheap under the preview's clip).
        p.setRenderHint(QPainter::Antialiasing, false);
        for (double f : {1.0 / 3, 2.0 / 3}) {
            p.setPen(QPen(white(0.16), 1));
            // Rounding down and adding 0.5 puts the line on a pixel centre: for a width of 1280, a
            // third is 426.67 and the line is at 426.5.
            p.drawLine(QPointF(std::floor(w * f) + 0.5, 0), QPointF(std::floor(w * f) + 0.5, h));
            p.setPen(QPen(white(0.10), 1));
            p.drawLine(QPointF(0, std::floor(h * f) + 0.5), QPointF(w, std::floor(h * f) + 0.5));
        }
        fillPixelRect(p, QRectF(w / 2 - 10, h / 2, 20, 1), white(0.30));
        fillPixelRect(p, QRectF(w / 2, h / 2 - 10, 1, 20), white(0.30));
        if (!motionPanel_.isNull()) {
            const QSizeF s = motionPanel_.deviceIndependentSize();
            // Centres the badge across the picture and 26 above its bottom edge: in a height of
            // 720, a badge 28 high starts at 680. Rounding avoids a fractional offset that would
            // blur its text.
            p.drawPixmap(QPointF(std::round(w / 2 - s.width() / 2), std::round(h - 26 - s.height() / 2)), motionPanel_);
        }
        p.restore();
    }
    // Drawn after restore(), so it sits at the corner of the live area rather than of the video,
    // and shows even without a picture.
    if (!statusPanel_.isNull()) p.drawPixmap(QPointF(10, 10), statusPanel_);
}

}  // namespace varn::ui
