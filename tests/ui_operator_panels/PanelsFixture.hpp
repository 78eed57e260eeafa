// An operator model on the manual queue and clock of the operator tests, with helpers that put
// it into the states the side panels show: cameras, readouts, telemetry, event-log entries.
#pragma once

#include "tests/operator/ModelHarness.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include "Varn/ui/common/DoubleSlider.hpp"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace varn::test {

class PanelsFixture : public ::testing::Test {
protected:
    PanelsFixture()
    {
        widgetsApp();
        h.build();
    }

    OperatorModel& model() { return *h.model; }

    void setCameras(std::vector<CameraDeviceInfo> devices, std::optional<std::string> active)
    {
        CameraEngineState state;
        state.authState = CameraAuthState::authorized;
        state.availableDevices = std::move(devices);
        state.activeDeviceID = active;
        for (const auto& d : state.availableDevices)
            if (active && d.uniqueID == *active) state.activeDeviceName = d.localizedName;
        state.isRunning = active.has_value();
        model().camera()->apply(state);
    }

    static CameraDeviceInfo builtIn() { return {"uvc-0001", "Integrated Webcam", true}; }
    static CameraDeviceInfo external() { return {"uvc-0002", "Stage cam HDMI", false}; }

    // A readout with the given parts changed from the first one.
    void applyReadout(const std::function<void(OperatorReadout&)>& change)
    {
        OperatorReadout r;
        r.state = model().readoutState();
        r.motion = model().readoutMotion();
        r.link = model().readoutLink();
        r.traffic = model().readoutTraffic();
        r.latency = model().readoutLatency();
        change(r);
        model().applyReadout(r);
    }

    // A second and a half of a subject walking across: the error swings, the pan follows.
    static std::vector<OperatorTelemetrySample> walkingTelemetry(int n = 360)
    {
        std::vector<OperatorTelemetrySample> samples;
        for (int i = 0; i < n; ++i) {
            const double t = i / 60.0;
            samples.push_back({t, 0.45 * std::sin(t * 1.3) + 0.05 * std::sin(t * 9), 6.0 * std::sin(t * 1.3 - 0.4)});
        }
        return samples;
    }

    // Turns the wheel one notch down over every slider and picker of a scrolling panel that
    // has no keyboard focus: none of them may change (the model neither), and none may take
    // the notch, so that it goes on to the panel, which scrolls.
    static void expectWheelScrollsPastTheControls(QScrollArea* pane)
    {
        QList<QWidget*> controls;
        for (auto* s : pane->widget()->findChildren<ui::DoubleSlider*>()) controls << s;
        for (auto* c : pane->widget()->findChildren<QComboBox*>()) controls << c;
        ASSERT_FALSE(controls.isEmpty());
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->accessibleName().toStdString());
            ASSERT_FALSE(control->hasFocus());
            auto* slider = qobject_cast<QAbstractSlider*>(control);
            auto* picker = qobject_cast<QComboBox*>(control);
            const int before = slider ? slider->value() : picker->currentIndex();
            const QPointF local = QRectF(control->rect()).center();
            QWheelEvent notch(local, control->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
            QApplication::sendEvent(control, &notch);
            EXPECT_FALSE(notch.isAccepted()) << "left to the panel";
            EXPECT_EQ(slider ? slider->value() : picker->currentIndex(), before);
        }
    }

    void settle()
    {
        h.queue->runUntilIdle();
        QApplication::processEvents();
    }

    testing::ModelHarness h;
};

}  // namespace varn::test
