/*
 * Drives the diagnostics pane with its platform dialogs replaced by callbacks that record each
 * request and give a prepared answer. The crash-report test checks the switch and caption against
 * the consent held by the crash service. The export tests set the answer, press the button, and
 * wait for the background zip to finish before they look at what was revealed or reported. The log
 * is shared between the test and the pane's callbacks, so it has to outlive the pane.
 */
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace varn::ui {
namespace {

namespace fs = std::filesystem;

// Records what the pane asked of the platform's dialogs.
struct DialogLog {
    std::vector<QString> proposedNames;
    std::optional<fs::path> answer;  // none: the dialog is cancelled
    std::vector<fs::path> revealed;
    std::vector<std::pair<QString, QString>> errors;

    // The callbacks capture this log by address, so it must stay in place for as long as a view
    // holds them.
    DiagnosticsSettingsView::Dialogs dialogs()
    {
        return {
            [this](QWidget*, const QString& proposed, ui::DiagnosticsExportDialogs::Answer done) {
                proposedNames.push_back(proposed);
                // Answers before the callback returns. By the time a button click returns, the
                // pane has therefore already been cancelled or started its export.
                done(answer);
            },
            [this](const fs::path& written) { revealed.push_back(written); },
            [this](QWidget*, const QString& message, const QString& details) { errors.emplace_back(message, details); },
        };
    }
};

class DiagnosticsSettingsViewTest : public ::testing::Test {
protected:
    // The services come from the test because the crash endpoint is fixed when they are built. The
    // view works on them by reference, so they must be declared before it and destroyed after it.
    std::unique_ptr<DiagnosticsSettingsView> make(test::SettingsTestServices& s)
    {
        auto view = std::make_unique<DiagnosticsSettingsView>(s.flight, *s.crash, s.calibration, s.connection,
                                                              s.defaults);
        // Installed before the view is handed out, so no test can press the export button without
        // the recording callbacks.
        view->setDialogs(log.dialogs());
        return view;
    }

    DialogLog log;
};

TEST_F(DiagnosticsSettingsViewTest, CrashSwitchAndCaptionFollowTheConsent)
{
    {
        // No endpoint: nothing is shared, whatever the stored consent (on by default), and the
        // switch shows it off and cannot change it; the consent is kept.
        test::SettingsTestServices services;
        auto view = make(services);
        EXPECT_FALSE(view->shareSwitch()->isEnabled());
        EXPECT_FALSE(view->shareSwitch()->isChecked());
        EXPECT_TRUE(services.crash->shareCrashReports());
        // The caption depends on two facts: whether there is an endpoint (false here) and the
        // stored consent (true). Without an endpoint the text says nothing is sent even though the
        // consent is on.
        EXPECT_EQ(view->crashCaption()->text(), DiagnosticsSettingsView::crashReportCaption(false, true));
        EXPECT_TRUE(view->crashCaption()->text().contains("nothing is ever sent"));
    }
    test::SettingsTestServices services(std::string("https://crash.example.org/ingest"));
    auto view = make(services);
    ASSERT_TRUE(view->shareSwitch()->isEnabled());
    EXPECT_TRUE(view->crashCaption()->text().startsWith("If Varn crashes"));

    // Consent starts on, so one click withdraws it. The service stops being active at once, and
    // the choice is stored under the consent key.
    view->shareSwitch()->click();
    EXPECT_FALSE(services.crash->shareCrashReports());
    EXPECT_FALSE(services.crash->isActive());
    EXPECT_EQ(services.defaults.boolValue(CrashReportingService::kConsentKey), false);
    EXPECT_EQ(view->crashCaption()->text(),
              "Crash reports stay on this computer. You can still share them manually via Export Diagnostics…");

    // A change made elsewhere shows at once.
    services.crash->setShareCrashReports(true);
    EXPECT_TRUE(view->shareSwitch()->isChecked());
    EXPECT_TRUE(view->crashCaption()->text().startsWith("If Varn crashes"));
}

TEST_F(DiagnosticsSettingsViewTest, CancellingTheSaveDialogDoesNothing)
{
    test::SettingsTestServices services;
    auto view = make(services);
    // The log's answer is still empty, which stands for a cancelled dialog.
    view->exportButton()->click();
    ASSERT_EQ(log.proposedNames.size(), 1u);
    // Only the shape of the name is checked, eight digits and then six, because the digits
    // themselves are not known to the test.
    EXPECT_TRUE(QRegularExpression("^Varn-Diagnostics-\\d{8}-\\d{6}\\.zip$").match(log.proposedNames[0]).hasMatch())
        << log.proposedNames[0].toStdString();
    EXPECT_FALSE(view->isExporting());
    EXPECT_TRUE(log.revealed.empty());
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(opacityOf(view->progressRow()), 0.0);
}

TEST_F(DiagnosticsSettingsViewTest, ExportsInTheBackgroundThenRevealsTheFile)
{
    test::SettingsTestServices services;
    auto view = make(services);
    log.answer = services.scratch.path() / "out" / "diag.zip";
    fs::create_directories(log.answer->parent_path());

    // Nothing between this click and the checks below runs the event loop, so they see the pane
    // while the export is still under way.
    view->exportButton()->click();
    // The window stays live while the zip is written: the button waits and the progress shows.
    EXPECT_TRUE(view->isExporting());
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_EQ(opacityOf(view->progressRow()), 1.0);
    // Called directly because a click on the disabled button would do nothing and never reach the
    // pane's own guard.
    view->exportWithSavePanel();  // a second request while one runs is ignored
    EXPECT_EQ(log.proposedNames.size(), 1u);

    ASSERT_TRUE(test::waitUntil([&] { return !view->isExporting(); }));
    EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? "" : log.errors[0].second.toStdString());
    // Fatal on a mismatch, since the next line reads the first entry. Exactly one entry also shows
    // that the ignored request did not run later.
    ASSERT_EQ(log.revealed.size(), 1u);
    EXPECT_EQ(log.revealed[0], *log.answer);
    EXPECT_GT(fs::file_size(*log.answer), 0u);
    EXPECT_TRUE(view->exportButton()->isEnabled());
    EXPECT_EQ(opacityOf(view->progressRow()), 0.0);
}

TEST_F(DiagnosticsSettingsViewTest, AFailedExportShowsTheAlert)
{
    test::SettingsTestServices services;
    auto view = make(services);
    // A folder where the zip should go is refused.
    log.answer = services.scratch.path() / "a-folder.zip";
    fs::create_directories(*log.answer);
    view->exportButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !view->isExporting(); }));
    // A failure ends the export like a success does, but through the error callback: one message
    // with details, and nothing revealed.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].first, "Diagnostics export failed");
    EXPECT_FALSE(log.errors[0].second.isEmpty());
    EXPECT_TRUE(log.revealed.empty());
    // The refused export must leave the folder that was in its way untouched.
    EXPECT_TRUE(fs::is_directory(*log.answer));
}

TEST_F(DiagnosticsSettingsViewTest, ClosingThePaneWhileExportingWaitsForTheZip)
{
    test::SettingsTestServices services;
    auto view = make(services);
    log.answer = services.scratch.path() / "closing.zip";
    view->exportButton()->click();
    ASSERT_TRUE(view->isExporting());
    // Destroying the view has to block until the zip is written: the file is looked for straight
    // afterwards, with no wait in between.
    view.reset();
    // The zip is complete, and the result that arrives afterwards finds no pane.
    EXPECT_TRUE(fs::exists(*log.answer));
    // Gives a result still queued for the destroyed pane the chance to arrive. Without this turn
    // of the event loop the empty log would prove nothing.
    QTest::qWait(20);
    EXPECT_TRUE(log.revealed.empty());
}

}  // namespace
}  // namespace varn::ui
