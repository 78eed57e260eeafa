// The operator window's views over an operator model whose collaborators all run on one
// manual queue and clock (see ModelHarness): readouts are applied as the engine would send
// them, and the views' change feed is flushed explicitly.
#pragma once

#include "tests/operator/ModelHarness.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include "Varn/operator/OperatorReadout.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace varn::test {

struct OperatorUiFixture : ::testing::Test {
    OperatorUiFixture() { widgetsApp(); }

    testing::ModelHarness harness;

    OperatorModel& build() { return harness.build(); }
    OperatorModel& model() { return *harness.model; }

    // The engine's readout as the model receives it; starts from what the model shows.
    OperatorReadout readout() const
    {
        OperatorReadout r;
        r.state = harness.model->readoutState();
        r.motion = harness.model->readoutMotion();
        r.link = harness.model->readoutLink();
        r.traffic = harness.model->readoutTraffic();
        r.latency = harness.model->readoutLatency();
        return r;
    }
    void apply(const OperatorReadout& r) { harness.model->applyReadout(r); }

    // Runs the model's queue and the Qt events waiting.
    void pump()
    {
        harness.queue->runUntilIdle();
        QCoreApplication::processEvents();
    }
};

inline QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

}  // namespace varn::test
