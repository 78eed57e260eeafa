// The main window: its size rules, menus and shortcuts, the settings command, the update check
// and the diagnostics export from the menu.
#include "tests/app/AppFixture.hpp"

#include "Varn/ui/common/DiagnosticsExportFlow.hpp"
#include "Varn/ui/operator/CapsuleButton.hpp"
#include "Varn/ui/operator/EStopControl.hpp"
#include "Varn/ui/operator/OperatorStageCluster.hpp"
#include "Varn/ui/operator/OperatorView.hpp"
#include "Varn/ui/settings/SettingsWindow.hpp"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace varn::testing {
namespace {

namespace fs = std::filesystem;
using MainWindowTest = AppFixture;

// PortableText spells a shortcut the same way on every platform and gives an empty string when the
// action has none, so the menu table can state "" for such a command.
QString shortcutText(const QAction* action)
{
    return action->shortcut().toString(QKeySequence::PortableText);
}

TEST_F(MainWindowTest, OpensAtItsDefaultSizeTitledKelvo)
{
    launch();
    EXPECT_EQ(window().windowTitle(), "Kelvo");
    // The default size must leave the central widget at least as wide as the root view's minimum
    // without the diagnostics column, which is 1159.
    EXPECT_EQ(window().centralWidget()->size().width() >= 1159, true);
    EXPECT_EQ(window().size(), QSize(1320, 880));
}

TEST_F(MainWindowTest, MenusCarryTheirCommandsAndShortcuts)
{
    launch();
    // One row ties an action to the menu that must hold it, so the title, the membership, the text
    // and the shortcut are checked together and a failure is traced by the row's text.
    struct Item {
        QMenu* menu;
        QAction* action;
        const char* menuTitle;
        const char* text;
        const char* shortcut;
    };
    MainWindow& w = window();
    const Item items[] = {
        {w.applicationMenu(), w.checkForUpdatesAction(), "Kelvo", "Check for Updates…", ""},
        {w.applicationMenu(), w.settingsAction(), "Kelvo", "Settings…", "Ctrl+,"},
        {w.applicationMenu(), w.quitAction(), "Kelvo", "Quit Varn", "Ctrl+Q"},
        {w.developerMenu(), w.diagnosticsToggleAction(), "Developer", "Show Live Diagnostics", "Ctrl+Alt+D"},
        {w.developerMenu(), w.simulatorToggleAction(), "Developer", "Show Tuning Simulator", "Ctrl+Alt+S"},
        {w.helpMenu(), w.exportAction(), "Help", "Export Diagnostics…", ""},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.menu->title(), item.menuTitle);
        EXPECT_TRUE(item.menu->actions().contains(item.action));
        EXPECT_EQ(item.action->text(), item.text);
        EXPECT_EQ(shortcutText(item.action), item.shortcut);
        // An empty C string starts with the terminating zero, so rows without a shortcut skip this
        // check. For the others, application context lets the keys work whichever of the
        // application's windows is active.
        if (*item.shortcut) {
            EXPECT_EQ(item.action->shortcutContext(), Qt::ApplicationShortcut);
        }
    }
    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    // The whole list is compared, so a menu that is added, dropped or moved fails here. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(menus, (QStringList{"Kelvo", "Developer", "Help"}));
}

TEST_F(MainWindowTest, DeveloperCommandsFollowTheFlagsAndTheMinimumSizeFollowsTheDiagnosticsColumn)
{
    launch();
    MainWindow& w = window();
    // A lambda and not a stored value, because the minimum changes with the flags and has to be
    // read again after each toggle.
    const auto minimum = [&] { return w.rootView()->minimumSize(); };
    EXPECT_EQ(minimum(), QSize(1159, 760));

    // Qt matches shortcuts against the active window, so the key presses below would reach no
    // action if activation failed; the assertion ends the test in that case.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    settle();
    EXPECT_EQ(h.defaults.boolValue("app.showDiagnostics"), true);
    EXPECT_EQ(w.diagnosticsToggleAction()->text(), "Hide Live Diagnostics");
    // The diagnostics column adds 360 to the width, 1159 + 360 = 1519, and leaves the height at
    // 760.
    EXPECT_EQ(minimum(), QSize(1519, 760));
    // Both numbers lie below the minimum, 1000 under 1519 and 600 under 760, so the request must
    // be held back in each direction.
    w.resize(1000, 600);
    EXPECT_GE(w.centralWidget()->width(), 1519);
    EXPECT_GE(w.centralWidget()->height(), 760);

    // The diagnostics column is still on here, so the two flags are shown to work side by side.
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    settle();
    EXPECT_EQ(h.defaults.boolValue("app.showSimulator"), true);
    EXPECT_EQ(w.simulatorToggleAction()->text(), "Hide Tuning Simulator");
    EXPECT_EQ(w.rootView()->shownMode(), RootView::AppMode::developer);

    // Both flags go back before one settle. The titles and the minimum must end where they
    // started, with nothing left over from the column.
    w.diagnosticsToggleAction()->trigger();
    w.simulatorToggleAction()->trigger();
    settle();
    EXPECT_EQ(w.diagnosticsToggleAction()->text(), "Show Live Diagnostics");
    EXPECT_EQ(w.simulatorToggleAction()->text(), "Show Tuning Simulator");
    EXPECT_EQ(minimum(), QSize(1159, 760));
}

TEST_F(MainWindowTest, SettingsCommandPresentsTheOneSettingsWindow)
{
    launch();
    // The reference is taken before the window is first shown and compared by address at the end.
    // Closing must therefore leave the object alive: if it were deleted or replaced, the second
    // command would present another window.
    ui::SettingsWindow& settings = shell->settingsWindow();
    EXPECT_FALSE(settings.isVisible());
    window().settingsAction()->trigger();
    EXPECT_TRUE(settings.isVisible());
    settings.close();
    window().settingsAction()->trigger();
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(&shell->settingsWindow(), &settings);
}

TEST_F(MainWindowTest, CheckForUpdatesIsEnabledOnlyWhileTheUpdaterCanCheck)
{
    {
        SCOPED_TRACE("no updater");
        launch();
        EXPECT_FALSE(window().checkForUpdatesAction()->isEnabled());
        // The shell was built on the app and refers to it, so the shell goes first.
        shell.reset();
        app.reset();
    }
    // Set ahead of buildApp, so that the app built next has the updater that this test drives
    // through report.
    withUpdater = true;
    buildApp();
    // The updater's first value (it cannot check yet) is still on its way to the main thread.
    AppShell::Options options;
    options.rootParts = rootParts();
    options.terminate = [] {};
    options.watchQuitSignals = false;
    shell = std::make_unique<AppShell>(*app, std::move(options));
    QAction* check = window().checkForUpdatesAction();
    // The main queue has not been run since the shell was built, so this reads the action's
    // starting state and not a value the updater delivered.
    EXPECT_FALSE(check->isEnabled());
    settle();
    EXPECT_FALSE(check->isEnabled());
    updater->report(true);
    EXPECT_FALSE(check->isEnabled()) << "values arrive through the main queue";
    settle();
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(updater->checks, 1);
    // The way back counts as well: the action follows each delivered value and does not stay
    // enabled after the first true.
    updater->report(false);
    settle();
    EXPECT_FALSE(check->isEnabled());
}

// The export dialog says what the zip holds and proposes the dated name. It is not modal, so
// the window behind it (its emergency stop) stays live; it answers once, also when it goes
// with its window.
TEST(ExportDialog, CarriesTheMessageAndProposesTheDatedNameWithoutBlockingTheWindow)
{
    // This test has no fixture to set up the application, and Qt needs one before the first widget
    // is made.
    test::widgetsApp();
    // The dialog is handed out by no return value, so the helper looks for a visible file dialog
    // among the top-level widgets and gives null if there is none. The callback keeps a reference
    // to the answers, which must outlive the dialog.
    auto openDialog = [](QWidget* parent, std::vector<std::optional<fs::path>>& answers) -> QFileDialog* {
        ui::DiagnosticsExportDialogs::platform().chooseDestination(
            parent, "Varn-Diagnostics-x.zip", [&answers](std::optional<fs::path> chosen) { answers.push_back(chosen); });
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) return dialog;
        return nullptr;
    };
    std::vector<std::optional<fs::path>> answers;
    QFileDialog* dialog = openDialog(nullptr, answers);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(answers.empty()) << "the answer waits for the dialog";
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The title, the message and the proposed name are read while the dialog is open. The checks
    // after reject use these copies and no longer touch the dialog.
    const QString title = dialog->windowTitle();
    bool hasMessage = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        hasMessage |= label->text() == ui::DiagnosticsExportFlow::dialogMessage && label->isVisible();
    // selectedFiles gives full paths, and value(0) gives an empty string for an empty list, so a
    // missing proposal fails the check below instead of reading out of range. The slash in that
    // check makes it match the whole file name.
    const QString proposed = dialog->selectedFiles().value(0);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->reject();
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
    EXPECT_EQ(title, "Export Diagnostics");
    EXPECT_TRUE(hasMessage);
    EXPECT_TRUE(proposed.endsWith("/Varn-Diagnostics-x.zip")) << proposed.toStdString();

    // The window goes while the dialog is open: the dialog goes along and answers none, once.
    answers.clear();
    auto* window = new QWidget;
    window->show();
    ASSERT_NE(openDialog(window, answers), nullptr);
    // Deleting the parent destroys its child dialog with no button pressed. The size check below
    // catches both an answer that never comes and one that comes twice.
    delete window;
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
    EXPECT_EQ(QString(ui::DiagnosticsExportFlow::dialogMessage),
              "Saves a zip of Varn's diagnostics: state and telemetry only — no video or images, and user "
              "paths/usernames are redacted.");
}

// The export's save dialog does not hold the window: a click on the emergency stop behind it
// engages the stop while it is open.
TEST_F(MainWindowTest, EmergencyStopAnswersWhileTheExportDialogIsOpen)
{
    launch();
    // No substitute dialogs are set in this test, so the command opens the real file dialog.
    window().exportAction()->trigger();
    QApplication::processEvents();
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    auto* view = qobject_cast<ui::OperatorView*>(root().content());
    ASSERT_NE(view, nullptr);
    // Through the window, as the desktop delivers a click, so that a modal dialog would hold it.
    QWidget* button = view->stage()->eStop()->button();
    // A widget has a native handle only once its window has been created, and the click below
    // needs that handle.
    QWindow* handle = button->window()->windowHandle();
    ASSERT_NE(handle, nullptr);
    // The position is the button's centre moved into window coordinates: a button of 80 by 80 at
    // (900, 700) has its centre at (39, 39), so the click lands at (939, 739).
    QTest::mouseClick(handle, Qt::LeftButton, {}, button->mapTo(button->window(), button->rect().center()));
    QApplication::processEvents();
    const auto& log = root().operatorModel()->eventLog();
    // rfind with position 0 can match only at the start of the text, so this is a prefix test and
    // whatever follows in the message is left open.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const auto& e) { return e.message.rfind("E-STOP engaged", 0) == 0; }));
    dialog->reject();
    QApplication::processEvents();
    EXPECT_FALSE(window().exportFlow()->isRunning());
}

// The export runs off the main thread: the window, and the emergency stop in it, answer while
// the zip is written.
TEST_F(MainWindowTest, ExportFromTheMenuRunsInTheBackgroundWhileTheEmergencyStopWorks)
{
    FlightRecorder::Options options;
    options.folder = h.temp.path() / "flight-real";
    // The recorder is in place before launch, and its folder lies inside the test's temporary
    // directory.
    flight = FlightRecorder::create(options);
    launch();
    std::vector<QString> proposed;
    std::vector<fs::path> revealed;
    std::vector<QString> errors;
    const fs::path destination = h.temp.path() / "out" / "diag.zip";
    fs::create_directories(destination.parent_path());
    std::optional<fs::path> answer;
    // Holds the dialog's callback while answerLater is set, which stands for a dialog the user has
    // not answered yet.
    ui::DiagnosticsExportDialogs::Answer pending;
    bool answerLater = false;
    ui::DiagnosticsExportDialogs dialogs{
        [&](QWidget*, const QString& name, ui::DiagnosticsExportDialogs::Answer done) {
            // The name is recorded before the answer is given or kept back, so the size of this
            // list counts how often a dialog was opened.
            proposed.push_back(name);
            if (answerLater) pending = std::move(done);
            else done(answer);
        },
        [&](const fs::path& written) { revealed.push_back(written); },
        [&](QWidget*, const QString& message, const QString&) { errors.push_back(message); },
    };
    window().exportFlow()->setDialogs(dialogs);

    // Cancelled: nothing happens. While the dialog is open, a second export opens no second one.
    answerLater = true;
    window().exportAction()->trigger();
    window().exportAction()->trigger();
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_TRUE(proposed[0].startsWith("Varn-Diagnostics-") && proposed[0].endsWith(".zip"));
    // The exchange empties pending before the callback runs, so no used callback is left behind
    // for a later step.
    std::exchange(pending, nullptr)(std::nullopt);
    EXPECT_FALSE(window().exportFlow()->isRunning());
    answerLater = false;
    window().exportAction()->trigger();
    EXPECT_EQ(proposed.size(), 2u) << "the next export opens the dialog again";
    EXPECT_FALSE(window().exportFlow()->isRunning());

    answer = destination;
    // The substitute dialog answers inside trigger, so the export is already running when the call
    // returns and the checks below need no wait.
    window().exportAction()->trigger();
    ASSERT_TRUE(window().exportFlow()->isRunning());
    EXPECT_TRUE(window().exportProgress()->isVisible());
    EXPECT_FALSE(window().exportAction()->isEnabled());
    auto* view = qobject_cast<ui::OperatorView*>(root().content());
    ASSERT_NE(view, nullptr);
    view->stage()->eStop()->button()->click();
    const auto& log = root().operatorModel()->eventLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const auto& e) { return e.message.rfind("E-STOP engaged", 0) == 0; }));

    ASSERT_TRUE(settleUntil([&] { return !window().exportFlow()->isRunning(); }));
    // Comparing the whole list also proves that the zip was revealed just once.
    EXPECT_EQ(revealed, std::vector<fs::path>{destination});
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_FALSE(window().exportProgress()->isVisible());
    EXPECT_TRUE(window().exportAction()->isEnabled());
    // Said in the window whether or not a file manager opened: where the zip went.
    const std::string written = "Diagnostics exported to " + destination.string();
    // The log is fetched on each call because entries arrive while settleUntil waits. The text
    // must match in full here, unlike the prefix test for the stop.
    const auto logged = [&](const std::string& text) {
        const auto& entries = root().operatorModel()->eventLog();
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.message == text; });
    };
    EXPECT_TRUE(settleUntil([&] { return logged(written); }));
    EXPECT_TRUE(window().exportStatus()->isVisible());
    EXPECT_EQ(window().exportStatus()->toolTip().toStdString(), written);

    // A destination that cannot take the zip: the alert with the reason, nothing revealed; the
    // event log and the corner say why.
    answer = h.temp.path() / "missing" / "folder" / "diag.zip";
    // Neither "missing" nor "folder" was created, so the path is valid but the zip cannot be
    // written there.
    window().exportAction()->trigger();
    EXPECT_FALSE(window().exportStatus()->isVisible()) << "the last outcome goes while the next runs";
    ASSERT_TRUE(settleUntil([&] { return !window().exportFlow()->isRunning(); }));
    EXPECT_EQ(errors, std::vector<QString>{"Diagnostics export failed"});
    // The one entry is from the successful export before.
    EXPECT_EQ(revealed.size(), 1u);
    const QString failed = window().exportStatus()->toolTip();
    // The fixed part has 28 characters, so a length over 30 means that at least three characters
    // of reason follow it.
    EXPECT_TRUE(failed.startsWith("Diagnostics export failed — ") && failed.size() > 30) << failed.toStdString();
    EXPECT_TRUE(settleUntil([&] { return logged(failed.toStdString()); }));
}

}  // namespace
}  // namespace varn::testing
