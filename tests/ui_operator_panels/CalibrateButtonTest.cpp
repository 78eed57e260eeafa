// The field-of-view auto-calibrate control's four looks as the model's calibration state moves,
// the stale tint, and the Cancel button that reaches the engine only while a run is still on.
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/operator/AutoCalibrateFovButton.hpp"
#include "Varn/ui/operator/MeasurementStatusView.hpp"
#include "tests/ui_operator_panels/PanelsFixture.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace varn::test {
namespace {

using ui::AutoCalibrateFovButton;
using Look = ui::MeasurementStatusView::Look;

class CalibrateButtonTest : public PanelsFixture {};

TEST_F(CalibrateButtonTest, FourLooksFollowTheModel)
{
    AutoCalibrateFovButton button(model());
    button.resize(260, 80);
    button.show();
    ui::MeasurementStatusView* status = button.status();
    const QColor buttonText = QApplication::palette().color(QPalette::ButtonText);

    // Idle: the full-width button, untinted unless stale.
    EXPECT_EQ(status->look(), Look::idle);
    EXPECT_TRUE(button.calibrateButton()->isVisible());
    EXPECT_EQ(button.calibrateButton()->text(), "Auto Calibrate");
    EXPECT_EQ(button.calibrateButton()->palette().color(QPalette::ButtonText), buttonText);
    button.setStale(true);
    EXPECT_EQ(button.calibrateButton()->palette().color(QPalette::ButtonText), ui::colour(ui::NamedColour::orange));
    EXPECT_TRUE(button.calibrateButton()->isEnabled()) << "never disabled";

    // The click starts a run: the spinner row with Cancel, the same whether stale or not.
    QTest::mouseClick(button.calibrateButton(), Qt::LeftButton);
    EXPECT_TRUE(model().fovCalibrationState().isRunning());
    EXPECT_EQ(status->look(), Look::running);
    EXPECT_FALSE(button.calibrateButton()->isVisible());
    EXPECT_TRUE(status->cancelButton()->isVisible());
    EXPECT_NE(status->runningLook()->findChild<QLabel*>()->text().indexOf("Calibrating…"), -1);

    model().handleFovCalibrationEvent(FovCalibrationEvent::finished(62.34, 0.98, 0.01));
    EXPECT_EQ(status->look(), Look::success);
    EXPECT_EQ(status->resultLabel()->text(), "Measured 62.3°");
    EXPECT_EQ(status->resultLabel()->symbol(), "checkmark.circle");
    EXPECT_EQ(status->resultLabel()->textLabel()->palette().color(QPalette::WindowText),
              ui::colour(ui::NamedColour::green));

    // Four seconds later the model returns to idle and the button is back, without a click.
    h.queue->advance(4.1);
    EXPECT_EQ(status->look(), Look::idle);
    EXPECT_TRUE(button.calibrateButton()->isVisible());

    // A long failure reason wraps in orange over several lines.
    const std::string reason = "Rig link not ready — waiting on the serial handshake, which has not answered for a "
                               "long while; check the cable and the port";
    model().startFovCalibration();
    model().handleFovCalibrationEvent(FovCalibrationEvent::failed(reason));
    EXPECT_EQ(status->look(), Look::failed);
    EXPECT_EQ(status->resultLabel()->text(), QString::fromStdString(reason));
    EXPECT_EQ(status->resultLabel()->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(status->resultLabel()->textLabel()->palette().color(QPalette::WindowText),
              ui::colour(ui::NamedColour::orange));
    const QLabel* text = status->resultLabel()->textLabel();
    EXPECT_TRUE(text->wordWrap());
    EXPECT_GT(text->heightForWidth(240), 2 * text->fontMetrics().height());
}

TEST_F(CalibrateButtonTest, CancelReachesTheEngineOnlyWhileRunning)
{
    AutoCalibrateFovButton button(model());
    button.show();
    model().startFovCalibration();
    ASSERT_EQ(button.status()->look(), Look::running);

    // The result arrived between drawing and clicking: nothing goes to the engine.
    QPushButton* cancel = button.status()->cancelButton();
    model().handleFovCalibrationEvent(FovCalibrationEvent::finished(61, 0.9, 0));
    std::size_t pending = h.queue->pendingCount();
    cancel->click();
    EXPECT_EQ(h.queue->pendingCount(), pending);

    // While a run is on, the click posts the cancel to the engine's queue; the run then ends
    // as failed ("Cancelled", or the test rig's own refusal when that came first).
    h.queue->advance(4.1);
    settle();
    model().startFovCalibration();
    ASSERT_EQ(button.status()->look(), Look::running);
    pending = h.queue->pendingCount();
    cancel->click();
    EXPECT_EQ(h.queue->pendingCount(), pending + 1);
    settle();
    EXPECT_EQ(button.status()->look(), Look::failed);
}

}  // namespace
}  // namespace varn::test
