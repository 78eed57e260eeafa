// The simulator window's tracking view: what the virtual camera sees, as a 16:9 frame
// with the subject as a head-and-shoulders silhouette, the framing guides the control law
// works with (rule-of-thirds lines, the stillness band around the framing target, the
// cyan target marker, the looking room ahead of a walking subject, the centre crosshair)
// and a heads-up display of the lock state, the live numbers and warning badges. Reads
// the model only; the frame's static background is drawn once per size. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace varn::ui {

// The head-and-shoulders outline that fills a rectangle: a head circle, then the torso.
QPainterPath personSilhouette(const QRectF& rect);

// Where things lie in a frame W wide (normalised horizontal values map to W/2 + e·W/2).
namespace framegeometry {
// The framing target: trim plus lead, not clamped.
double targetX(double w, double panTrim, double leadOffset);
// The subject: its error clamped to ±1.05.
double subjectX(double w, double apparentErrorX);
// +1 walking right above 0.4 °/s, -1 walking left below -0.4 °/s, else 0.
int walkingDirection(double subjectSpeedDegPerSec);
// The largest 16:9 rectangle in an area, centred.
QRectF fitFrame(const QRectF& area);
}  // namespace framegeometry

// One line of the heads-up display: a text (with an optional symbol) and its colour, and
// whether it is drawn as a badge.
struct HudLine {
    QString symbol;
    QString text;
    QColor colour;
    bool badge = false;
    friend bool operator==(const HudLine&, const HudLine&) = default;
};

// What the heads-up display reads of the model.
struct HudState {
    bool locked = true;
    bool occluded = false;
    double confidence = 1;
    bool nudging = false;
    double apparentErrorX = 0;
    double panCommand = 0;
    double vMax = 24;
    double panTrim = 0;
    double leadOffset = 0;
    bool lowHeadroom = false;
    bool overDemand = false;

    static HudState of(const SimulatorModel& model);
};

struct HudContent {
    std::vector<HudLine> left;
    std::vector<HudLine> right;
    friend bool operator==(const HudContent&, const HudContent&) = default;

    static HudContent of(const HudState& state);
};

class CameraFrameView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit CameraFrameView(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;
    // The frame's rectangle inside the view (below the title).
    QRectF frameRect() const;
    // The looking room's shading as drawn now: its side (+1, -1 or 0) and strength 0...1
    // while it fades in or out.
    int lookingRoomSide() const { return shadeSide_; }

    QSize sizeHint() const override { return {960, 560}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFrame(QPainter& p, const QRectF& frame);
    void paintLookingRoom(QPainter& p, double w, double h, double subjectX, int side, double strength);
    void paintSubject(QPainter& p, double w, double h);
    void paintHud(QPainter& p, double w, double h);
    const QPixmap& background(const QSize& size);
    const QImage& subjectSprite(const QSizeF& size, bool locked, bool outside);

    SimulatorModel& model_;
    QVariantAnimation* fade_;
    int shadeSide_ = 0;      // the side being shown
    int fadingSide_ = 0;     // the side fading out
    double fadeIn_ = 1;      // strength of shadeSide_, 0 → 1 over 0.25 s
    QPixmap background_;
    QColor backgroundWindow_;
    QHash<QString, QImage> sprites_;
};

}  // namespace varn::ui
