// The live diagnostics column: its frame and cards, the readouts following the model, the
// perception and tuning controls writing it, the loop-trace and bench-clip recorders, the
// latency test, the event log gliding to each new entry (also at its 200-entry cap) and the
// export's dialogs.
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/ui/common/DiagnosticsExportButton.hpp"
#include "Varn/ui/common/DiagnosticsExportFlow.hpp"
#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/ElidedPathLabel.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/operator/DiagnosticsReadoutSections.hpp"
#include "Varn/ui/operator/DiagnosticsRecorderSections.hpp"
#include "Varn/ui/operator/EventLogView.hpp"
#include "Varn/ui/operator/MeasurementStatusView.hpp"
#include "Varn/ui/operator/OperatorDiagnosticsView.hpp"
#include "Varn/ui/operator/PanelCard.hpp"
#include "Varn/ui/operator/TelemetrySparkline.hpp"
#include "tests/ui_operator_panels/PanelsFixture.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>

namespace varn::test {
namespace {

using ui::OperatorDiagnosticsView;
using Look = ui::MeasurementStatusView::Look;

// Gives the tests below a live column over the fixture's model. A test either changes the model
// and reads the widgets, or works the widgets and reads the model. GoogleTest builds a new fixture
// for each test, so a value set in one does not carry over in this object to the next.
class DiagnosticsViewTest : public PanelsFixture {
protected:
    DiagnosticsViewTest()
    {
        // The column takes the fixture's clock, so elapsed time moves when a test advances it and
        // not with real time.
        view = std::make_unique<OperatorDiagnosticsView>(model(), nullptr, h.clock);
        view->resize(OperatorDiagnosticsView::panelWidth, 1000);
        // isVisible() is false for any child of a window that has not been shown, so the
        // visibility checks in the tests need the column on screen first.
        view->show();
        QApplication::processEvents();
    }

    // Declared in the derived class, so it is destroyed before the base fixture's members that it
    // was built on.
    std::unique_ptr<OperatorDiagnosticsView> view;
};

TEST_F(DiagnosticsViewTest, FrameAndCards)
{
    EXPECT_EQ(view->width(), 360);
    QStringList titles;
    QList<int> spacings;
    // Direct children only: a card nested inside another would otherwise slip into the list. The
    // order found is the order compared, so the check covers the cards' sequence as well as their
    // titles.
    for (ui::PanelCard* card : view->scrollArea()->widget()->findChildren<ui::PanelCard*>(QString(),
                                                                                             Qt::FindDirectChildrenOnly)) {
        titles << card->title();
        spacings << card->body()->spacing();
    }
    EXPECT_EQ(titles, QStringList({"Telemetry", "Perception", "Benchmark clip", "Rig latency",
                                   "Feedforward tuning (PAN)", "Event log", "Diagnostics export"}));
    // Paired by position with the titles above: Telemetry 8, Perception 6, and so on down to 6 for
    // the export card. Adding or moving a card means changing both lists.
    EXPECT_EQ(spacings, QList<int>({8, 6, 8, 8, 12, ui::PanelCard::headerSpacing, 6}));
    EXPECT_EQ(view->telemetry()->sparkline()->height(), 84);

    // The feed-forward card is there only on the physical rig, and comes back with its values.
    model().setFfGain(0.42);
    // The gain is set before the card is hidden and its label read after the card returns, which
    // shows that hiding does not reset it.
    model().setUsingPhysicalRig(false);
    EXPECT_FALSE(view->feedforwardCard()->isVisible());
    model().setUsingPhysicalRig(true);
    EXPECT_TRUE(view->feedforwardCard()->isVisible());
    EXPECT_EQ(view->feedforward()->slider(ui::FeedforwardSection::strength).value->text(), "0.42");
}

TEST_F(DiagnosticsViewTest, TelemetryFollowsTheReadouts)
{
    // No readout has been applied yet, so each of these labels must show the dash rather than a
    // zero that could pass for a measurement.
    ui::TelemetrySection* t = view->telemetry();
    EXPECT_EQ(t->lockConfidence()->text(), "—");
    EXPECT_EQ(t->offTarget()->text(), "—");
    EXPECT_EQ(t->videoLatency()->text(), "—");
    EXPECT_EQ(t->delayCompensation()->text(), "—");
    EXPECT_EQ(t->subjectLock()->text(), "—");

    // The lambda edits the readout in place. Later calls in this test change a few fields and
    // still rely on the values set here.
    applyReadout([](OperatorReadout& r) {
        r.state.locked = true;
        r.state.hasLock = true;
        r.state.tiltReframing = true;
        r.motion.confidence = 0.87;
        r.motion.panOffTargetDeg = 1.234;
        r.motion.panMotionOnsetDeg = 0.9;
        r.motion.panMoveLatched = true;
        r.motion.panTrackerSteering = true;
        r.motion.panVelocityCommand = 4.2;
        r.motion.tiltVelocityCommand = -0.6;
        r.motion.vMax = 8;
        r.latency.pixelAgeMedianMs = 48;
        r.latency.pixelAgeP95Ms = 71;
        r.latency.visionDelayEstMs = 83;
        r.latency.visionDelayIsLive = true;
    });
    model().setTelemetry(walkingTelemetry(120));
    // The suffix goes with tiltReframing. The part before it stays a dash even though locked and
    // hasLock are both set.
    EXPECT_EQ(t->subjectLock()->text(), "— · reframing head");
    EXPECT_EQ(t->lockConfidence()->text(), "87%");
    // Two decimals with an explicit sign: 1.234 becomes +1.23°. The zone is panMotionOnsetDeg, 0.9
    // shown as ±0.90°.
    EXPECT_EQ(t->offTarget()->text(), "+1.23°  ·  zone ±0.90°");
    EXPECT_EQ(t->holdGate()->text(), "MOVING · committed");
    EXPECT_EQ(t->commandedRate()->text(), "pan +4.2  ·  tilt -0.6 °/s");
    EXPECT_EQ(t->videoLatency()->text(), "med 48 · p95 71 ms");
    // The "(live)" mark goes with visionDelayIsLive, which the readout above sets beside the 83 ms
    // estimate.
    EXPECT_EQ(t->delayCompensation()->text(), "83 ms (live)");
    EXPECT_EQ(t->sparkline()->samples().size(), 120u);
    EXPECT_EQ(t->sparkline()->vMax(), 8);

    // Tracking switched off: the tracker steers nothing, whatever it last held.
    applyReadout([](OperatorReadout& r) {
        // Only these two fields change, so panMoveLatched is still true from the first readout.
        // The label must therefore give way to the tracking state instead of repeating "MOVING".
        r.state.trackingEnabled = false;
        r.motion.panTrackerSteering = false;
    });
    EXPECT_EQ(t->holdGate()->text(), "— (tracking off)");

    // The classic law: no hold gate and no zone.
    model().setUseSmoothTracker(false);
    // Tracking is still off in the readout at this point, so this also fixes the precedence: the
    // classic law's text wins over "tracking off". The zone must vanish although panMotionOnsetDeg
    // is still 0.9.
    EXPECT_EQ(t->holdGate()->text(), "— (classic law)");
    EXPECT_EQ(t->offTarget()->text(), "+1.23°");
}

TEST_F(DiagnosticsViewTest, PerceptionChoicesWriteTheModel)
{
    ui::PerceptionSection* p = view->perception();
    QComboBox* picker = p->trackerPicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(1), "FEAR neural tracker — experimental");
    // Emits the signal Qt sends when a user picks an item. Emitting it by hand does not move the
    // combo box itself, so this checks the path from the picker to the model and the stored
    // setting.
    picker->activated(1);
    EXPECT_EQ(model().hotPathChoice(), HotPathChoice::fear);
    EXPECT_EQ(h.defaults.stringValue("perception.hotPathTracker"), "fear");
    picker->activated(0);
    EXPECT_EQ(h.defaults.stringValue("perception.hotPathTracker"), "vision-track-object");
    // The opposite direction: the model changes and the picker must follow, with no user action.
    model().setHotPathChoice(HotPathChoice::fear);
    EXPECT_EQ(picker->currentIndex(), 1);

    // The box and its wrapping title both toggle the gate.
    QCheckBox* gate = p->reidToggle();
    gate->click();
    EXPECT_TRUE(model().reidGateEnabled());
    // The title is a separate label beside the box, found through their common parent, because a
    // QCheckBox does not wrap its own text.
    auto* title = gate->parentWidget()->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    // The box's click turned the gate on, so the click on the title must turn it off again, in the
    // model and in the box alike.
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_FALSE(model().reidGateEnabled());
    EXPECT_FALSE(gate->isChecked());
}

TEST_F(DiagnosticsViewTest, FeedforwardSlidersAndLag)
{
    ui::FeedforwardSection* f = view->feedforward();
    using S = ui::FeedforwardSection;
    // Pairs each slider with the model getter it should write, so one loop covers all five. A
    // slider wired to the wrong setting fails on its own getter.
    struct Row {
        S::Slider which;
        double (OperatorModel::*get)() const;
    };
    for (const Row& r : {Row{S::strength, &OperatorModel::ffGain}, Row{S::smoothing, &OperatorModel::ffSmoothingTau},
                         Row{S::gate, &OperatorModel::ffGate}, Row{S::release, &OperatorModel::ffReleaseTau},
                         Row{S::deadZone, &OperatorModel::deadZone}}) {
        ui::DoubleSlider* slider = f->slider(r.which).slider;
        // triggerAction moves the slider as a user's action would, so the model is written through
        // the slider's own signals. The sliders stay at their maximum afterwards, which later
        // lines build on.
        slider->triggerAction(QAbstractSlider::SliderToMaximum);
        EXPECT_DOUBLE_EQ((model().*r.get)(), slider->upper());
    }
    model().setDeadZone(0.05);
    Kinematics k = model().kinematics();
    k.hfovDegrees = 60;
    model().setKinematics(k);
    // The dead zone is a fraction of half the field of view: 0.05 × 60 / 2 = 1.5 degrees.
    EXPECT_EQ(f->slider(S::deadZone).value->text(), "±1.5°");
    // QSlider::value() is named explicitly to read the base class's integer position, the thing
    // that must stay put when the lens changes.
    const int position = f->slider(S::deadZone).slider->QSlider::value();
    k.hfovDegrees = 90;
    model().setKinematics(k);
    // With 90 degrees the same fraction gives 0.05 × 45 = 2.25, shown as 2.2. Only the label
    // changes, because the stored value is the fraction and not the angle.
    EXPECT_EQ(f->slider(S::deadZone).value->text(), "±2.2°");
    EXPECT_EQ(f->slider(S::deadZone).slider->QSlider::value(), position) << "the slider does not move";
    // Nothing has touched smoothing since the loop drove it to its maximum, so this is the label
    // of its upper end.
    EXPECT_EQ(f->slider(S::smoothing).value->text(), "0.50s");

    applyReadout([](OperatorReadout& r) { r.motion.movingLagDeg = 2.5; });
    EXPECT_EQ(f->trackingLag()->text(), "2.50°");
    // Each colour in the shade that reads on the card.
    const QColor card = f->palette().color(QPalette::Base);
    // A lag of 2.5 degrees is orange and the 1.0 below is yellow. The expected colour goes through
    // readableOn with the card's own background, so the check holds for whatever palette is in
    // use.
    EXPECT_EQ(f->trackingLag()->palette().color(QPalette::WindowText),
              ui::readableOn(ui::colour(ui::NamedColour::orange), card));
    applyReadout([](OperatorReadout& r) { r.motion.movingLagDeg = 1.0; });
    EXPECT_EQ(f->trackingLag()->palette().color(QPalette::WindowText),
              ui::readableOn(ui::colour(ui::NamedColour::yellow), card));
}

TEST_F(DiagnosticsViewTest, TheWheelScrollsThePanelWithoutTurningItsControls)
{
    // The feed-forward card shows only on the physical rig, so this makes sure its sliders are
    // among the controls the wheel passes over. The events are then processed so that the layout
    // is settled before the wheel moves.
    model().setUsingPhysicalRig(true);
    QApplication::processEvents();
    // Values are taken beforehand and compared afterwards, because a control that took the wheel
    // would change the model without any visible error.
    const double gain = model().ffGain();
    const std::string scenario = model().clipScenario();
    const HotPathChoice tracker = model().hotPathChoice();
    expectWheelScrollsPastTheControls(view->scrollArea());
    EXPECT_EQ(model().ffGain(), gain);
    EXPECT_EQ(model().clipScenario(), scenario);
    EXPECT_TRUE(model().hotPathChoice() == tracker);
}

TEST_F(DiagnosticsViewTest, LoopTraceRecorder)
{
    ui::TelemetrySection* t = view->telemetry();
    // The model has a path even before the first recording. Starting one must switch to a
    // different path, and stopping must leave that new path on show.
    const QString before = QString::fromStdString(model().telemetryTracePath());
    EXPECT_EQ(t->tracePath()->path(), before);
    EXPECT_EQ(t->traceButton()->text(), "Record loop trace");
    EXPECT_FALSE(t->traceRecording()->isVisible());

    t->traceButton()->click();
    EXPECT_TRUE(model().isRecordingTelemetry());
    EXPECT_EQ(t->traceButton()->text(), "Stop recording");
    EXPECT_TRUE(t->traceRecording()->isVisible());
    const QString path = QString::fromStdString(model().telemetryTracePath());
    EXPECT_NE(path, before);
    EXPECT_EQ(t->tracePath()->path(), path);

    t->traceButton()->click();
    EXPECT_FALSE(model().isRecordingTelemetry());
    EXPECT_EQ(t->traceButton()->text(), "Record loop trace");
    EXPECT_EQ(t->tracePath()->path(), path) << "keeps the new file's path";
}

TEST_F(DiagnosticsViewTest, BenchClipRecorder)
{
    ui::BenchClipSection* c = view->benchClip();
    QComboBox* scenario = c->scenarioPicker();
    ASSERT_EQ(scenario->count(), 11);
    EXPECT_EQ(scenario->currentText(), "S1 · Still subject");
    // Before any recording the label shows the common clips folder. Once a clip runs it shows that
    // clip's own directory, as checked further down.
    EXPECT_EQ(c->folder()->path(), QString::fromStdString((h.temp.path() / "clips").string()));

    // "Custom…" shows the id field; another scenario hides it and keeps its text.
    scenario->activated(10);
    EXPECT_EQ(model().clipScenario(), "custom");
    ASSERT_TRUE(c->customField()->isVisible());
    // Real key presses, so the text reaches the model through the field's editing signals. The
    // visibility assert above comes first because typing into a hidden field would prove nothing.
    QTest::keyClicks(c->customField(), "Stage left");
    EXPECT_EQ(model().clipCustomLabel(), "Stage left");
    scenario->activated(2);
    EXPECT_EQ(model().clipScenario(), "S3-crossing");
    EXPECT_FALSE(c->customField()->isVisible());
    EXPECT_EQ(model().clipCustomLabel(), "Stage left");

    EXPECT_FALSE(c->markerButton()->isEnabled());
    EXPECT_FALSE(c->recordingLabel()->isVisible());
    c->recordButton()->click();
    // The model's stopped reason is printed on failure, since the rest of the test depends on a
    // clip that is really running.
    ASSERT_TRUE(model().isRecordingClip()) << model().clipStoppedReason().value_or("");
    EXPECT_EQ(c->recordButton()->text(), "Stop clip");
    // The scenario is locked while a clip records and freed again when it stops, while the marker
    // button works the other way round.
    EXPECT_FALSE(scenario->isEnabled());
    EXPECT_TRUE(c->markerButton()->isEnabled());
    EXPECT_TRUE(c->recordingLabel()->isVisible());
    EXPECT_EQ(c->folder()->path(), QString::fromStdString(*model().lastClipDirectory()));
    EXPECT_EQ(c->elapsedLabel()->text(), "0:00");
    // The clock moves 65 seconds at once and tick() is called by hand, so the label is refreshed
    // without waiting for a timer: 65 s reads as 1:05.
    h.clock.advance(65);
    c->tick();
    EXPECT_EQ(c->elapsedLabel()->text(), "1:05");
    c->markerButton()->click();
    EXPECT_EQ(model().clipMarkerCount(), 1);

    c->recordButton()->click();
    EXPECT_FALSE(model().isRecordingClip());
    EXPECT_EQ(c->recordButton()->text(), "Record clip");
    EXPECT_FALSE(c->elapsedLabel()->isVisible());
    EXPECT_TRUE(scenario->isEnabled());
    settle();
}

TEST_F(DiagnosticsViewTest, BenchClipThatCannotStartSaysWhy)
{
    // The clip folder's place is taken by a file.
    std::ofstream(h.temp.path() / "clips") << "x";
    // The temporary stream above is closed at the end of its statement, so the file already
    // occupies the name when the click tries to use it as a folder.
    view->benchClip()->recordButton()->click();
    EXPECT_FALSE(model().isRecordingClip());
    ui::SymbolLabel* reason = view->benchClip()->stoppedReason();
    ASSERT_TRUE(reason->isVisible());
    // Only the start is compared, because what follows the dash is the cause of the failure, which
    // can differ between systems.
    EXPECT_TRUE(reason->text().startsWith("Could not start bench clip — "));
    EXPECT_EQ(reason->textLabel()->palette().color(QPalette::WindowText), ui::colour(ui::NamedColour::orange));
}

TEST_F(DiagnosticsViewTest, LatencyTest)
{
    ui::LatencyTestSection* l = view->latency();
    EXPECT_EQ(l->status()->look(), Look::idle);
    l->measureButton()->click();
    EXPECT_TRUE(model().latencyTestState().isRunning());
    EXPECT_EQ(l->status()->look(), Look::running);
    const std::size_t pending = h.queue->pendingCount();
    l->status()->cancelButton()->click();
    // Cancelling puts exactly one more job on the queue rather than ending the test inside the
    // click, so the look is checked only after settle().
    EXPECT_EQ(h.queue->pendingCount(), pending + 1);
    settle();
    EXPECT_EQ(l->status()->look(), Look::failed);
    // The failed look is still there after settling and gives way to idle by itself once 4.1
    // seconds of queue time have passed.
    h.queue->advance(4.1);
    EXPECT_EQ(l->status()->look(), Look::idle);

    // A measured result shows the model's summary in green.
    LatencyTestEvent done;
    // The events go straight to the model, so no real measurement is needed. The figures agree
    // with each other: 40 ms to the motor plus 80 ms on to the image makes 120 ms.
    done.kind = LatencyTestEvent::Kind::finished;
    done.commandToMotorMs = 40;
    done.commandToImageMs = 120;
    done.motorToImageMs = 80;
    model().handleLatencyTestEvent(LatencyTestEvent::started());
    model().handleLatencyTestEvent(done);
    const auto* success = std::get_if<LatencyTestState::Succeeded>(&model().latencyTestState().value);
    // An assert rather than an expect, since the pointer is null in any other state and is
    // dereferenced below.
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(l->status()->look(), Look::success);
    EXPECT_EQ(l->status()->resultLabel()->text(), QString::fromStdString(success->value));
    EXPECT_EQ(l->status()->resultLabel()->textLabel()->palette().color(QPalette::WindowText),
              ui::colour(ui::NamedColour::green));
}

TEST_F(DiagnosticsViewTest, EventLogGlidesToEachNewEntryAlsoAtTheCap)
{
    ui::EventLogView* log = view->eventLog();
    EXPECT_TRUE(log->emptyText()->isVisible());
    EXPECT_FALSE(log->scrollArea()->isVisible());

    model().log(OperatorLogKind::link, "Connection target: Mock Arduino");
    QApplication::processEvents();
    EXPECT_FALSE(log->emptyText()->isVisible());
    ASSERT_EQ(log->rowCount(), 1);
    // A row's second label is its symbol and its last one the message. The name and tint are read
    // from dynamic properties, because a drawn icon cannot be compared by name.
    auto* symbol = log->row(0)->findChildren<QLabel*>().at(1);
    EXPECT_EQ(symbol->property("varnSymbol").toString(), "cable.connector");
    EXPECT_EQ(symbol->property("varnTint").value<QColor>(), ui::colour(ui::NamedColour::blue));

    // Processing events first lets the new rows be laid out and the glide begin. Setting the
    // animation's time to its full duration then puts it at its end value without waiting.
    auto finishGlide = [&] {
        QApplication::processEvents();
        QPropertyAnimation* glide = log->scrollAnimation();
        glide->setCurrentTime(glide->duration());
    };
    QScrollBar* bar = log->scrollArea()->verticalScrollBar();
    // With the link line that makes 231 entries. The cap of 200 drops the oldest 31, the link line
    // and Entry 0 to 29, so Entry 30 becomes the first row.
    for (int i = 0; i < 230; ++i) model().log(OperatorLogKind::info, "Entry " + std::to_string(i));
    finishGlide();
    ASSERT_EQ(model().eventLog().size(), 200u);
    ASSERT_EQ(log->rowCount(), 200);
    EXPECT_EQ(log->row(0)->findChildren<QLabel*>().last()->text(), "Entry 30") << "the oldest rows went";
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // At the cap the number of entries stays 200: a new one still glides to the newest row.
    bar->setValue(0);
    // The bar was put back to the top just before, so finding it at its maximum afterwards proves
    // a new glide and not a leftover position. A view that watched only the entry count would miss
    // this entry.
    model().log(OperatorLogKind::eStop, "E-STOP engaged — rig latched, tracking off");
    finishGlide();
    EXPECT_EQ(log->rowCount(), 200);
    EXPECT_EQ(log->row(199)->findChildren<QLabel*>().last()->text(), "E-STOP engaged — rig latched, tracking off");
    EXPECT_EQ(bar->value(), bar->maximum());
    const QWidget* newest = log->row(199);
    // Maps the newest row's bottom edge into the viewport. The bar being at its maximum is not
    // enough if that maximum was computed before the row was laid out.
    EXPECT_LE(newest->mapTo(log->scrollArea()->viewport(), QPoint(0, newest->height())).y(),
              log->scrollArea()->viewport()->height());
}

TEST_F(DiagnosticsViewTest, EventLogShownLaterDoesNotScroll)
{
    for (int i = 0; i < 40; ++i) model().log(OperatorLogKind::info, "Entry " + std::to_string(i));
    // A second view, built after the entries exist. They are its starting content and not news, so
    // it must stay at the top with its animation stopped.
    ui::EventLogView log(model());
    log.resize(300, 260);
    log.show();
    QApplication::processEvents();
    EXPECT_EQ(log.rowCount(), 40);
    EXPECT_EQ(log.scrollAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(log.scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(DiagnosticsViewTest, ExportDialogs)
{
    ui::DiagnosticsExportButton* button = view->diagnosticsExport()->exportButton();
    std::vector<QString> proposed;
    // Stands for the user's choice in the save dialog: empty means cancelled. The stub reads it by
    // reference, so changing it between clicks changes the next answer.
    std::optional<std::filesystem::path> answer;
    int revealed = 0;
    std::vector<std::pair<QString, QString>> errors;
    // Replaces the three dialogs in order: asking where to save, revealing the written file and
    // showing an error. The first one answers within the call, so the cancelled case can be
    // checked right after the click.
    button->setDialogs({[&](QWidget*, const QString& name, ui::DiagnosticsExportDialogs::Answer done) {
                            proposed.push_back(name);
                            done(answer);
                        },
                        [&](const std::filesystem::path&) { ++revealed; },
                        [&](QWidget*, const QString& message, const QString& details) {
                            errors.emplace_back(message, details);
                        }});

    // Cancelled: nothing is written and nothing is shown.
    button->button()->click();
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_TRUE(proposed[0].startsWith("Varn-Diagnostics-"));
    EXPECT_TRUE(proposed[0].endsWith(".zip"));
    EXPECT_FALSE(button->isExporting());
    EXPECT_EQ(revealed, 0);
    EXPECT_TRUE(errors.empty());

    // A folder that does not exist: the warning alert with the reason.
    answer = h.temp.path() / "missing" / "out.zip";
    button->button()->click();
    // The export finishes after the click returns. The loop keeps processing events so that its
    // result can arrive, and gives up after 60 seconds so that a stuck export fails the test
    // instead of hanging it.
    QElapsedTimer timer;
    timer.start();
    while (button->isExporting() && timer.elapsed() < 60000) QTest::qWait(10);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Diagnostics export failed");
    EXPECT_FALSE(errors[0].second.isEmpty());
    EXPECT_EQ(revealed, 0);
    // The reason stays under the button, and the event log has it too.
    EXPECT_TRUE(button->outcomeRow()->isVisible());
    EXPECT_EQ(button->outcomeHeadline()->text(), "Diagnostics export failed");
    EXPECT_EQ(button->failureReason()->text(), errors[0].second);
    EXPECT_FALSE(button->writtenPath()->isVisible());
    // The log entry arrives by way of the queue, so it has to be run before the newest entry is
    // read.
    h.queue->runUntilIdle();
    ASSERT_FALSE(model().eventLog().empty());
    EXPECT_EQ(model().eventLog().back().message, "Diagnostics export failed — " + errors[0].second.toStdString());
    ui::EventLogView* log = view->eventLog();
    QApplication::processEvents();
    // Looks the last row up on each call, because the log grows between the two uses.
    const auto lastSymbol = [&] { return log->row(log->rowCount() - 1)->findChildren<QLabel*>().at(1); };
    EXPECT_EQ(lastSymbol()->property("varnSymbol").toString(), "exclamationmark.triangle");
    EXPECT_EQ(lastSymbol()->property("varnTint").value<QColor>(), ui::colour(ui::NamedColour::orange));

    // Written: the path under the button, in the log, and the outcome of the last one gone.
    answer = h.temp.path() / "out.zip";
    button->button()->click();
    // Checked before waiting: the old failure must go as soon as the new export starts, not when
    // it ends.
    EXPECT_FALSE(button->outcomeRow()->isVisible());
    timer.restart();
    while (button->isExporting() && timer.elapsed() < 60000) QTest::qWait(10);
    EXPECT_EQ(revealed, 1);
    EXPECT_EQ(button->outcomeHeadline()->text(), "Saved to");
    EXPECT_EQ(button->writtenPath()->path().toStdString(), answer->string());
    EXPECT_FALSE(button->failureReason()->isVisible());
    h.queue->runUntilIdle();
    EXPECT_EQ(model().eventLog().back().message, "Diagnostics exported to " + answer->string());
    QApplication::processEvents();
    EXPECT_EQ(lastSymbol()->property("varnSymbol").toString(), "info.circle");

    // A failed export from elsewhere (the Help menu has its own flow) replaces the "Saved to"
    // line: it would otherwise claim the failed export had worked.
    ui::DiagnosticsExportFlow menuFlow(model().flight().shared_from_this(), model().calibrationStore(),
                                       model().connectionService(), model().defaults());
    // This flow has its own dialogs and its own failure text, kept apart from the button's. The
    // test connects nothing between the two, yet the button must end up showing this reason.
    QString menuReason;
    menuFlow.setDialogs({[&](QWidget*, const QString&, ui::DiagnosticsExportDialogs::Answer done) {
                             done(h.temp.path() / "gone" / "menu.zip");
                         },
                         [](const std::filesystem::path&) {},
                         [&](QWidget*, const QString&, const QString& details) { menuReason = details; }});
    menuFlow.run(nullptr);
    timer.restart();
    while (menuFlow.isRunning() && timer.elapsed() < 60000) QTest::qWait(10);
    ASSERT_FALSE(menuReason.isEmpty());
    EXPECT_EQ(button->outcomeHeadline()->text(), "Diagnostics export failed");
    EXPECT_EQ(button->failureReason()->text(), menuReason);
    EXPECT_TRUE(button->failureReason()->isVisible());
    EXPECT_FALSE(button->writtenPath()->isVisible());
}

// The column's cards fit the column: nothing in it is wider than the space beside its scroll
// bar, so it never scrolls sideways nor cuts a card's edge, also once the export has a path to
// show.
TEST_F(DiagnosticsViewTest, TheColumnNeverScrollsSideways)
{
    QScrollArea* column = view->scrollArea();
    // Three views of the same rule: the content's minimum fits the viewport, the horizontal bar
    // has no range, and the content is exactly as wide as the viewport, so there is neither a cut
    // edge nor a gap.
    const auto expectFits = [&] {
        QApplication::processEvents();
        EXPECT_LE(column->widget()->minimumSizeHint().width(), column->viewport()->width());
        EXPECT_EQ(column->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(column->widget()->width(), column->viewport()->width());
    };
    expectFits();
    // A log line with a long path in it wraps within the card.
    model().log(OperatorLogKind::info, "Diagnostics exported to /home/operator/" + std::string(120, 'x') + "/" +
                                           std::string(80, 'y') + "/Varn-Diagnostics-20261215-103000.zip");
    // The runs of 120 and 80 letters hold no space to break at, so a label that wrapped between
    // words alone would force the card wider than the column.
    expectFits();
}

}  // namespace
}  // namespace varn::test
