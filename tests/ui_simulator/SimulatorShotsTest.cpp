// Pictures of the simulator window for a person to look at: written only when
// VARN_SHOTS_DIR names a folder.
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"

#include <QDir>

#include <cstdlib>

namespace varn::test {
namespace {

TEST_F(SimulatorFixture, WindowPictures)
{
    const char* dir = std::getenv("VARN_SHOTS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    QDir().mkpath(QString::fromUtf8(dir));

    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1600, 1000);
    view.show();
    advance(600);
    view.flushChanges();
    QCoreApplication::processEvents();
    const QString folder = QString::fromUtf8(dir);
    ASSERT_TRUE(view.grab().save(folder + "/window.png"));

    // Every card on its own, advanced groups open, with a snapshot to compare.
    model->captureSnapshot("B");
    model->applyProfile(TuningProfile::builtIns()[1]);
    advance(300);
    model->captureSnapshot("A");
    for (auto* group : view.inspector()->findChildren<ui::AdvancedDisclosure*>()) group->setOpen(true);
    view.flushChanges();
    QCoreApplication::processEvents();
    int index = 1;
    for (ui::SectionCard* card : view.inspector()->cards())
        ASSERT_TRUE(card->grab().save(folder + QString("/card-%1.png").arg(index++)));
}

}  // namespace
}  // namespace varn::test
