// The operator window's content: the session's life with the view, the diagnostics column
// with the window's width, and the restored-position prompt as a sheet inside the window —
// its texts, its keys, the emergency stop above it, and closes that never answer it.
#include "tests/support/FocusTable.hpp"
#include "tests/support/LabelledIcons.hpp"
#include "tests/support/ThemeSwitch.hpp"
#include "tests/support/ToolTipProbe.hpp"
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/ReadableToolTips.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/AutoCalibrateFovButton.hpp"
#include "Varn/ui/operator/DiagnosticsRecorderSections.hpp"
#include "Varn/ui/operator/MeasurementStatusView.hpp"
#include "Varn/ui/operator/OperatorCommandStrip.hpp"
#include "Varn/ui/operator/OperatorControlsView.hpp"
#include "Varn/ui/operator/OperatorDiagnosticsView.hpp"
#include "Varn/ui/operator/CapsuleButton.hpp"
#include "Varn/ui/operator/EStopControl.hpp"
#include "Varn/ui/operator/OperatorStageCluster.hpp"
#include "Varn/ui/operator/OperatorView.hpp"
#include "Varn/ui/operator/RestoredPositionSheet.hpp"
#include "Varn/ui/operator/TrackingStartBar.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace varn::test {
namespace {

using ui::OperatorView;
using ui::RestoredPositionSheet;

TEST(RestoredPositionSheet, AnglesShowWithoutRoundingArtefacts)
{
    struct Case {
        double deg;
        const char* pan;
        const char* tilt;
    };
    const Case cases[] = {
        {-90, "270.00°", "-90.00°"},   {360, "0.00°", "+360.00°"},  {725.5, "5.50°", "+725.50°"},
        {12.345, "12.35°", "+12.35°"}, {0, "0.00°", "+0.00°"},      {-0.0, "0.00°", "+0.00°"},
        // Just below zero: rounds to 360.00 after wrapping, shown as 0.00; the tilt keeps no sign.
        {-0.001, "0.00°", "+0.00°"},   {359.996, "0.00°", "+360.00°"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deg);
        EXPECT_EQ(RestoredPositionSheet::panText(c.deg), QString::fromUtf8(c.pan));
        EXPECT_EQ(RestoredPositionSheet::tiltText(c.deg), QString::fromUtf8(c.tilt));
    }
    EXPECT_EQ(RestoredPositionSheet::tiltLimitNote(20, false), "soft limit ±20.0°");
    EXPECT_EQ(RestoredPositionSheet::tiltLimitNote(20, true), "soft limit ±20.0° — AT LIMIT");
}

TEST(RestoredPositionSheet, FirmwareRebootWinsTheTitle)
{
    RestoredPositionPrompt p;
    EXPECT_EQ(RestoredPositionSheet::title(p), "Verify the rig position");
    p.restoredFromPersisted = true;
    EXPECT_EQ(RestoredPositionSheet::title(p), "Verify the restored rig position");
    EXPECT_TRUE(RestoredPositionSheet::explanation(p).startsWith("The rig rebooted, so Varn handed it back"));
    p.firmwareRebooted = true;
    EXPECT_EQ(RestoredPositionSheet::title(p), "The rig lost power — verify its position");
    EXPECT_TRUE(RestoredPositionSheet::explanation(p).endsWith("Its motors were dead until now."));
}

struct OperatorViewTest : OperatorUiFixture {
    std::unique_ptr<OperatorView> view;

    void open(QSize size = {1400, 900})
    {
        build();
        view = std::make_unique<OperatorView>(harness.model, harness.defaults);
        view->resize(size);
        view->show();
        QApplication::setActiveWindow(view.get());
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            pump();
            view->flushChanges();
        }
    }
    void prompt(RestoredPositionEvent event = {})
    {
        if (event.tiltLimitDeg == 0) event.tiltLimitDeg = 20;
        model().handleRestoredPosition(event);
        settle();
    }
    // A click delivered to the window at a point of the view, as the pointer would.
    void clickAt(QPoint point)
    {
        QTest::mouseClick(view->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        settle();
    }
    QPoint centreOf(QWidget* w) { return w->mapTo(view.get(), w->rect().center()); }
    bool logged(const std::string& fragment)
    {
        for (const auto& line : harness.logLines())
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }
};

TEST_F(OperatorViewTest, SessionLivesWithTheView)
{
    open();
    EXPECT_TRUE(model().isRunning());
    view->hide();
    EXPECT_FALSE(model().isRunning());
    view->show();
    EXPECT_TRUE(model().isRunning());
    view.reset();
    EXPECT_FALSE(harness.model->isRunning());
}

TEST_F(OperatorViewTest, DiagnosticsColumnWidensTheWindow)
{
    open({1300, 900});
    EXPECT_EQ(view->minimumWidth(), 1159);
    EXPECT_EQ(view->diagnosticsPanel(), nullptr);
    auto* field = new QLineEdit(view->controlsPanel());
    field->show();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    harness.defaults.setBool(OperatorView::showDiagnosticsKey, true);
    settle();
    ASSERT_NE(view->diagnosticsPanel(), nullptr);
    test::expectLabelledSymbolsSpaced(*view);
    EXPECT_EQ(view->minimumWidth(), 1519);
    EXPECT_EQ(view->width(), 1660);
    EXPECT_EQ(view->diagnosticsPanel()->width(), 360);
    // The rebuild drops a text field's keyboard focus.
    EXPECT_FALSE(field->hasFocus());

    harness.defaults.setBool(OperatorView::showDiagnosticsKey, false);
    settle();
    EXPECT_EQ(view->diagnosticsPanel(), nullptr);
    EXPECT_EQ(view->minimumWidth(), 1159);
    EXPECT_EQ(view->width(), 1300);
}

// The desktop switches between light and dark while the window is open: the captions of the
// stage, both side panels and the diagnostics column take the new palette's colours, and the
// old ones' again on the way back.
TEST_F(OperatorViewTest, CaptionsFollowALiveThemeSwitch)
{
    test::ApplicationPalette light(test::lightPalette());
    harness.defaults.setBool(OperatorView::showDiagnosticsKey, true);
    open();
    ASSERT_NE(view->diagnosticsPanel(), nullptr);
    model().log(OperatorLogKind::info, "Loop trace recording stopped");
    settle();
    EXPECT_GE(test::expectCaptionsFollowThemeSwitch(*view, [this] { settle(); }), 40);
}

TEST_F(OperatorViewTest, RestoredPositionSheetShowsThePrompt)
{
    open();
    RestoredPositionEvent e;
    e.panDeg = -90;
    e.tiltDeg = 21.5;
    e.tiltLimitDeg = 21;
    e.tiltAtLimit = true;
    e.restoredFromPersisted = true;
    e.firmwareRebooted = true;
    prompt(e);
    RestoredPositionSheet* sheet = view->restoredSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel*>("title")->text(), "The rig lost power — verify its position");
    const auto* tilt = sheet->findChild<QWidget*>("tiltRow");
    EXPECT_EQ(tilt->findChild<QLabel*>("angle")->text(), "+21.50°");
    EXPECT_EQ(tilt->findChild<QLabel*>("note")->text(), "soft limit ±21.0° — AT LIMIT");
    EXPECT_EQ(textColour(tilt->findChild<QLabel*>("angle")), ui::colour(ui::NamedColour::orange));
    EXPECT_EQ(sheet->findChild<QWidget*>("panRow")->findChild<QLabel*>("angle")->text(), "270.00°");
    EXPECT_NE(sheet->findChild<QWidget*>("limitWarning"), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("headerSymbol")->property("symbolName").toString(),
              "exclamationmark.triangle.fill");
    EXPECT_EQ(sheet->width(), RestoredPositionSheet::sheetWidth);
}

TEST_F(OperatorViewTest, EscapeKeepsAndReturnRezeroes)
{
    open();
    prompt();
    ASSERT_NE(view->restoredSheet(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(logged("Kept the restored rig position"));
    EXPECT_FALSE(model().restorePrompt().has_value());
    EXPECT_EQ(view->restoredSheet(), nullptr);

    RestoredPositionEvent rebooted;
    rebooted.firmwareRebooted = true;
    prompt(rebooted);
    ASSERT_NE(view->restoredSheet(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(logged("Manual re-zero confirmed"));
    EXPECT_EQ(view->restoredSheet(), nullptr);
}

TEST_F(OperatorViewTest, EmergencyStopStaysReachableOverTheSheet)
{
    open();
    prompt();
    ASSERT_NE(view->restoredSheet(), nullptr);
    ui::OperatorStageCluster* stage = view->stage();

    // The rest of the window is behind the sheet: a click on the tracking button goes nowhere.
    clickAt(centreOf(stage->trackingBar()->button()));
    EXPECT_FALSE(logged("Tracking unavailable"));
    // The emergency stop is not.
    clickAt(centreOf(stage->eStop()->button()));
    EXPECT_TRUE(logged("E-STOP engaged"));
    // The sheet still holds the keys.
    ASSERT_NE(view->restoredSheet(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(logged("Kept the restored rig position"));
}

TEST_F(OperatorViewTest, ClosesThatAreNoAnswer)
{
    open();
    prompt();
    ASSERT_NE(view->restoredSheet(), nullptr);
    // The quit sequence: the prompt closes, nothing is answered.
    model().prepareForQuit();
    settle();
    EXPECT_EQ(view->restoredSheet(), nullptr);
    EXPECT_FALSE(logged("Kept the restored rig position"));
    EXPECT_FALSE(logged("Manual re-zero confirmed"));
}

TEST_F(OperatorViewTest, ClosingTheWindowEndsThePromptWithoutAnAnswer)
{
    open();
    RestoredPositionEvent rebooted;
    rebooted.firmwareRebooted = true;
    prompt(rebooted);
    ASSERT_NE(view->restoredSheet(), nullptr);
    view->close();
    settle();
    EXPECT_FALSE(model().isRunning());
    EXPECT_FALSE(model().restorePrompt().has_value());
    EXPECT_EQ(view->restoredSheet(), nullptr);
    EXPECT_FALSE(logged("Kept the restored rig position"));
    EXPECT_FALSE(logged("Manual re-zero confirmed"));
}


// Buttons that hide themselves once clicked (or once what they started reports back). A
// button that held the keyboard focus as it went would hand it to the next control in the
// chain, a slider over a live, saved setting, which the arrow keys then move unseen; in the
// diagnostics column the panel would also scroll to it. After a click on each, the arrow keys
// change no slider and no setting, no slider holds the keys, and the column stays put.
TEST_F(OperatorViewTest, AClickOnAButtonThatGoesAwayHandsTheKeysToNoSetting)
{
    harness.defaults.setBool(OperatorView::showDiagnosticsKey, true);
    open({1660, 900});
    ASSERT_NE(view->diagnosticsPanel(), nullptr);
    auto* controls = qobject_cast<ui::OperatorControlsView*>(view->controlsPanel());
    auto* diagnostics = qobject_cast<ui::OperatorDiagnosticsView*>(view->diagnosticsPanel());
    ASSERT_TRUE(controls && diagnostics);

    auto button = [](QWidget* in, const QString& text) -> QAbstractButton* {
        for (auto* b : in->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible()) return b;
        return nullptr;
    };
    auto calibrate = [&] { return controls->findChild<ui::AutoCalibrateFovButton*>(); };
    auto latency = [&] { return diagnostics->findChild<ui::LatencyTestSection*>(); };
    auto cancelOf = [](QWidget* procedure) -> QAbstractButton* {
        return procedure->findChild<ui::MeasurementStatusView*>()->cancelButton();
    };
    auto lock = [&](bool held) {
        OperatorReadout r = readout();
        r.state.trackingEnabled = true;
        r.state.locked = held;
        r.state.hasLock = held;
        apply(r);
        settle();
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<QAbstractButton*()> find;
        std::function<void()> reportBack;  // what the far end answers to the click, if anything
    };
    const std::vector<Case> cases = {
        {"Auto Calibrate", [] {}, [&] { return button(calibrate(), "Auto Calibrate"); }, [] {}},
        {"Auto Calibrate's Cancel", [&] { model().startFovCalibration(); }, [&] { return cancelOf(calibrate()); },
         [] {}},
        {"Re-center (framing bias)", [&] { model().setFramingBias(0.04); },
         [&] { return button(controls, "Re-center"); }, [] {}},
        {"Re-center (headroom)", [&] { model().setTiltFramingBias(0.04); },
         [&] { return button(controls, "Re-center"); }, [] {}},
        {"Measure latency", [] {}, [&] { return button(latency(), "Measure latency"); }, [] {}},
        {"Measure latency's Cancel", [&] { model().startLatencyTest(); }, [&] { return cancelOf(latency()); },
         [] {}},
        {"Unlock", [&] { lock(true); }, [&] { return button(view->stage(), "Unlock"); }, [&] { lock(false); }},
    };

    QScrollArea* column = diagnostics->scrollArea();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        settle();
        QAbstractButton* target = c.find();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible());
        if (diagnostics->isAncestorOf(target)) column->ensureWidgetVisible(target);
        else column->verticalScrollBar()->setValue(0);
        const int scrolled = column->verticalScrollBar()->value();

        clickAt(centreOf(target));
        c.reportBack();
        settle();
        EXPECT_FALSE(target->isVisible()) << "the button went away";
        std::vector<int> sliders;  // scroll bars included
        for (auto* s : view->findChildren<QAbstractSlider*>()) sliders.push_back(s->value());
        const double smoothness = model().smoothness(), responsiveness = model().responsiveness();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_PageUp}) {
            QTest::keyClick(view->windowHandle(), key);
            settle();
        }

        EXPECT_EQ(qobject_cast<QAbstractSlider*>(QApplication::focusWidget()), nullptr);
        std::vector<int> after;
        for (auto* s : view->findChildren<QAbstractSlider*>()) after.push_back(s->value());
        EXPECT_EQ(after, sliders);
        EXPECT_EQ(model().smoothness(), smoothness);
        EXPECT_EQ(model().responsiveness(), responsiveness);
        EXPECT_NEAR(model().framingBias(), 0, 1e-9);
        EXPECT_NEAR(model().tiltFramingBias(), 0, 1e-9);
        EXPECT_EQ(column->verticalScrollBar()->value(), scrolled);
    }
}


// The focus table over the whole operator window, the diagnostics column included: after a
// click on any control, no key and no wheel turn changes a setting or a saved framing.
TEST_F(OperatorViewTest, FocusTableNoKeyOrWheelChangesASettingAfterAClick)
{
    harness.defaults.setBool(OperatorView::showDiagnosticsKey, true);
    open({1660, 900});
    const FocusTable table{view.get(), [&] { return harness.defaults.snapshot().dump(); }, [&] { settle(); }, {}};
    EXPECT_GE(table.run(), 40) << "the table reached the window's controls";
}

// The panels' help runs to a few hundred characters: as the application shows them, every
// tooltip longer than 80 characters wraps at a readable width instead of running one line
// across (or off) the screen.
TEST_F(OperatorViewTest, LongToolTipsWrapAtAReadableWidth)
{
    ui::ReadableToolTips::install();
    harness.defaults.setBool(OperatorView::showDiagnosticsKey, true);
    open({1660, 900});
    const auto tips = showLongToolTips(view.get());
    EXPECT_GE(tips.size(), 10u);
    for (const ShownToolTip& tip : tips) {
        SCOPED_TRACE(tip.text.toStdString());
        EXPECT_GT(tip.width, 0) << "shown";
        EXPECT_LE(tip.width, 480);
    }
}

}  // namespace
}  // namespace varn::test
