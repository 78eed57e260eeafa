// A simulator model over the application's rig services, kept in memory: settings in a
// memory store, no serial ports, profiles in memory and the timer on a manual queue.
#pragma once

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/simulator/SimulatorRigLink.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/sim/SimulatorModel.hpp"
#include "core/sim/TuningProfile.hpp"
#include "tests/support/MemoryProfileStore.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace varn::test {

struct SimulatorFixture : ::testing::Test {
    SimulatorFixture() { widgetsApp(); }

    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    ManualClock clock;
    ManualTaskQueue queue{&clock};
    // The window's queue also opens and closes the ports: they do so when a test runs it.
    SimulatorRigLink link{calibration, connection, queue, portsOn(queue)};
    std::shared_ptr<MemoryProfileStore> profiles = std::make_shared<MemoryProfileStore>();
    std::unique_ptr<SimulatorModel> model = std::make_unique<SimulatorModel>(link, profiles, &queue, &clock);

    static SimulatorRigLink::Shared portsOn(ManualTaskQueue& portQueue)
    {
        SimulatorRigLink::Shared shared;
        shared.portQueue = std::shared_ptr<TaskQueue>(&portQueue, [](TaskQueue*) {});
        return shared;
    }

    void advance(int ticks)
    {
        for (int i = 0; i < ticks; ++i) model->advance(1.0 / 60.0);
    }
};

inline QImage render(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

}  // namespace varn::test
