// The root view: the mode at launch, switching modes (old model released before the new one is
// built, one "mode" event per real change), the operator session following the window, MIDI on
// every appearance and the developer header's help sheet.
#include "tests/app/AppFixture.hpp"

#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/ui/simulator/HelpView.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"
#include "tests/support/LabelledIcons.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>

#include <algorithm>

namespace varn::testing {
namespace {

using RootViewTest = AppFixture;

// The tests compare whole event messages with these texts, so a changed word or arrow in the
// application has to be changed here too.
constexpr const char* kToDeveloper = "Mode switch → Developer (tuning simulator)";
constexpr const char* kToOperator = "Mode switch → Operator";

TEST_F(RootViewTest, LaunchInDeveloperModeShowsTheSimulatorOnly)
{
    // The flag is written before launch because it decides the first mode. Starting in a mode is
    // no switch, so no "mode" event may be recorded.
    h.defaults.setBool("app.showSimulator", true);
    launch();
    EXPECT_EQ(root().shownMode(), RootView::AppMode::developer);
    EXPECT_TRUE(root().developerHeader()->isVisible());
    EXPECT_NE(qobject_cast<ui::SimulatorView*>(root().content()), nullptr);
    ASSERT_NE(root().simulator(), nullptr);
    EXPECT_TRUE(root().simulator()->model().isRunning());
    EXPECT_EQ(operatorModelsBuilt, 0);
    EXPECT_TRUE(flightEvents("mode").empty());
    // The header's Exit to Operator and the simulator's buttons.
    test::expectLabelledSymbolsSpaced(root());
}

TEST_F(RootViewTest, LaunchInOperatorModeStartsTheSession)
{
    launch();
    EXPECT_EQ(root().shownMode(), RootView::AppMode::operatorMode);
    EXPECT_FALSE(root().developerHeader()->isVisible());
    ASSERT_NE(root().operatorModel(), nullptr);
    EXPECT_TRUE(root().operatorModel()->isRunning());
    EXPECT_EQ(simulatorsBuilt, 0);
    EXPECT_TRUE(flightEvents("mode").empty());
}

TEST_F(RootViewTest, SwitchingReleasesTheOldModelBeforeBuildingTheNewOne)
{
    launch();
    // A weak pointer watches the model without keeping it alive; a shared one here would itself
    // prevent the release that the test looks for.
    const std::weak_ptr<OperatorModel> first = lastOperatorModel;
    ASSERT_FALSE(first.expired());
    std::vector<std::string> checks;
    // Called at the moment a model is built, in the middle of a switch. Only there can the gap be
    // seen in which the old model and its content are gone and the new ones do not exist yet.
    onBuild = [&](const std::string& kind) {
        // The other mode's model is gone, with everything that held it.
        if (kind == "simulator") {
            EXPECT_EQ(root().operatorModel(), nullptr);
            EXPECT_TRUE(first.expired());
            EXPECT_FALSE(app->midi().hasOnAction()) << "the session was stopped";
        } else {
            EXPECT_EQ(root().simulator(), nullptr);
        }
        EXPECT_EQ(root().content(), nullptr);
        checks.push_back(kind);
    };

    window().simulatorToggleAction()->trigger();
    settle();
    EXPECT_EQ(root().shownMode(), RootView::AppMode::developer);
    window().simulatorToggleAction()->trigger();
    settle();
    EXPECT_EQ(root().shownMode(), RootView::AppMode::operatorMode);

    // This also proves that the hook ran once for each switch; had it never run, the expectations
    // inside it would have passed unnoticed.
    EXPECT_EQ(checks, (std::vector<std::string>{"simulator", "operator"}));
    EXPECT_EQ(flightEvents("mode"), (std::vector<std::string>{kToDeveloper, kToOperator}));
    ASSERT_NE(root().operatorModel(), nullptr);
    EXPECT_EQ(operatorModelsBuilt, 2) << "a new operator model, the first one was released";
    EXPECT_TRUE(root().operatorModel()->isRunning());
}

TEST_F(RootViewTest, OnlyARealChangeOfModeCountsOrBuildsAnything)
{
    launch();
    // The numbers are totals since launch and not changes per step, so the order of the rows
    // matters. Launch has built one operator model, hence 0, 1, 0 at first; the real change gives
    // 1, 1, 1 and the way back 2, 2, 1.
    struct Step {
        const char* what;
        std::function<void()> write;
        size_t events;
        int operatorModels;
        int simulators;
    };
    const Step steps[] = {
        {"the flag written with its current value", [&] { h.defaults.setBool("app.showSimulator", false); }, 0, 1, 0},
        {"there and back before the change is handled",
         [&] {
             // Both writes happen before settle, so by the time the change is handled the flag
             // again equals the mode shown.
             h.defaults.setBool("app.showSimulator", true);
             h.defaults.setBool("app.showSimulator", false);
         },
         0, 1, 0},
        {"Exit to Operator while in operator mode", [&] { root().exitButton()->click(); }, 0, 1, 0},
        {"a real change", [&] { h.defaults.setBool("app.showSimulator", true); }, 1, 1, 1},
        {"the same value again", [&] { h.defaults.setBool("app.showSimulator", true); }, 1, 1, 1},
        {"Exit to Operator", [&] { root().exitButton()->click(); }, 2, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        settle();
        EXPECT_EQ(flightEvents("mode").size(), step.events);
        EXPECT_EQ(operatorModelsBuilt, step.operatorModels);
        EXPECT_EQ(simulatorsBuilt, step.simulators);
    }
}

TEST_F(RootViewTest, MinimisingKeepsTheSessionAndClosingTheViewEndsIt)
{
    launch();
    OperatorModel& model = *root().operatorModel();
    // Counts the start messages in the flight recorder, which would reveal a session that was
    // stopped and started again between two looks at isRunning.
    const auto started = [&] {
        const auto lines = h.flight->snapshot("test").events;
        return std::count_if(lines.begin(), lines.end(), [](const FlightEvent& e) {
            return e.message.find("Operator session started") != std::string::npos;
        });
    };
    ASSERT_EQ(started(), 1);

    window().setWindowState(Qt::WindowMinimized);
    settle();
    EXPECT_TRUE(model.isRunning());
    window().setWindowState(Qt::WindowNoState);
    window().show();
    settle();
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(started(), 1) << "restoring the window does not start a second session";

    // Taken off the screen for real: the session stops, and starts again when it returns.
    root().content()->hide();
    // Checked without settle: the session must stop within the hide call itself, and start within
    // show. The same model object is used throughout, so hiding stops it but does not release it.
    EXPECT_FALSE(model.isRunning());
    root().content()->show();
    EXPECT_TRUE(model.isRunning());
}

TEST_F(RootViewTest, MidiOpensOnEveryAppearanceAndCreatesItsClientOnce)
{
    // Added before launch, so the first enumeration finds it. The active device is known by the
    // second number, 501, and not by 11.
    h.midiService->addSource(11, 501, "Knob Box");
    launch();
    EXPECT_EQ(h.midiService->clientCalls, 1);
    EXPECT_EQ(app->midi().activeDeviceID(), std::optional<int32_t>(501));

    window().hide();
    // The second source appears while the window is hidden. After show the list has two devices,
    // yet the client count stays at 1.
    h.midiService->addSource(12, 502, "Fader Box");
    window().show();
    settle();
    EXPECT_EQ(h.midiService->clientCalls, 1);
    EXPECT_EQ(app->midi().availableDevices().size(), 2u) << "the sources were enumerated again";
}

TEST_F(RootViewTest, HelpButtonOpensTheSheetAndClosingItClearsTheFlag)
{
    // The help button belongs to the developer header, which operator mode hides.
    h.defaults.setBool("app.showSimulator", true);
    launch();
    ASSERT_TRUE(root().helpButton()->isVisible());
    root().helpButton()->click();
    ASSERT_TRUE(root().showHelp());
    ui::HelpView* sheet = root().helpSheet();
    EXPECT_TRUE(sheet->isVisible());
    // Window modality blocks the sheet's own parent window and leaves other windows usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->doneButton()->click();
    settle();
    EXPECT_FALSE(root().showHelp());

    // Leaving developer mode closes an open sheet with it.
    root().helpButton()->click();
    ASSERT_TRUE(root().showHelp());
    // The sheet is open and Done is not clicked this time, so it is the mode change that has to
    // clear the flag.
    root().exitButton()->click();
    settle();
    EXPECT_FALSE(root().showHelp());
}

}  // namespace
}  // namespace varn::testing
