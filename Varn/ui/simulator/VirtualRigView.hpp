// The simulator window's top-down picture of the pan axis: a compass ring with the rig at
// its centre, the camera's heading and field of view as a wedge, and the subject as a
// marker on the ring (green while seen, red while lost or hidden), with the heading and
// the subject's angle in the bottom corners. Compass angles: 0° up, clockwise positive.
// Reads the model only. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QPointF>
#include <QSizeF>
#include <QWidget>

namespace varn::ui {

class RigDrawing;

class VirtualRigView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit VirtualRigView(SimulatorModel& model, QWidget* parent = nullptr);

    // The point at a compass angle and a distance from a centre, in screen points.
    static QPointF compassPoint(const QPointF& centre, double angleDeg, double distance);
    // The ring's radius in an area w by h.
    static double ringRadius(double w, double h);
    // The ring's radius kept clear of the two readouts of `readout` size in the bottom
    // corners (a small area would otherwise run the ring through them).
    static double ringRadius(double w, double h, const QSizeF& readout);
    // The size of the widest readout.
    static QSizeF readoutSize();
    // The field-of-view wedge as Qt's arc: start angle and sweep in degrees, counter-
    // clockwise from three o'clock (a negative sweep turns clockwise).
    static QPointF wedgeArc(double headingDeg, double hfovDeg);
    static QString headingText(double headingDeg);
    static QString subjectText(double subjectDeg);

    // The panel's width for a height: the drawing is square below the title.
    int widthForHeight(int height) const;

    void refresh(const FieldSet& changed) override;
    QWidget* drawing() const;

private:
    RigDrawing* drawing_;
    int titleHeight_ = 0;
};

}  // namespace varn::ui
