// Pictures of every tab of the settings window, for a person to look at. Written only when
// VARN_SHOTS_DIR names a folder (run under a virtual X server with QT_QPA_PLATFORM=xcb);
// otherwise skipped.
#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"
#include "Varn/ui/settings/MidiSettingsView.hpp"
#include "Varn/ui/settings/RigCalibrationSettingsView.hpp"
#include "Varn/ui/settings/SettingsWindow.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace varn::test {
namespace {

using ui::SettingsWindow;

// Runs the queued events and then 50 ms more of the event loop, so that layout and repainting from
// the last change are done before the picture is taken. The format follows from the .png suffix,
// and save returns false when the file can't be written. ASSERT leaves only this function: the
// test is marked as failed but goes on to the next picture.
void grab(QWidget& window, const QString& folder, const QString& name)
{
    QApplication::processEvents();
    QTest::qWait(50);
    ASSERT_TRUE(window.grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

TEST(SettingsScreenshots, EachTab)
{
    const char* folder = std::getenv("VARN_SHOTS_DIR");
    if (!folder) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    const QString out = QString::fromUtf8(folder);

    SettingsTestServices services;
    services.devices.addNode("ttyUSB0");
    services.devices.addNode("ttyACM0");
    services.devices.addById("usb-1a86_USB2.0-Serial-if00-port0", "ttyUSB0");
    // The device nodes were added after the connection service was built, so the port list is read
    // again before a port is picked from it.
    services.connection.refreshPorts();

    services.midiService->addSource(100, 1, "Intech Grid", "Intech Studio");
    services.midiService->addSource(101, 2, "Keys 49");
    services.midi->open();
    services.midi->updateMap([](MidiMap& map) {
        map.bind(MidiAction::Kind::panRigJog, MidiMessage::controlChange(0, 32, 65), JogMode::automatic);
        map.bind(MidiAction::Kind::eStop, MidiMessage::noteOn(0, 36, 100), JogMode::automatic);
        map.bind(MidiAction::storeSlot(0), MidiMessage::noteOn(9, 40, 100), JogMode::automatic);
        return true;
    });
    services.midi->startLearn(MidiAction::Kind::tiltRigJog);
    // Twelve control changes for controller 32, with values rising from 60 to 71, arrive while
    // learning is on, like a knob being turned.
    for (int i = 0; i < 12; ++i) services.midiService->deliver({{0xB0, uint8_t(32), uint8_t(60 + i)}});
    // The main queue is manual, so work posted to it waits until the test moves its time forward.
    services.main.advance(1.0);
    services.midi->cancelLearn();
    // Started again and left running, so the pictures are taken with a learn in progress.
    services.midi->startLearn(MidiAction::Kind::tiltRigJog);

    SettingsWindow window(*services.midi, services.calibration, services.connection, services.flight, *services.crash,
                          services.defaults);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    grab(window, out, "rig-mock");

    // front() needs a non-empty list; the two nodes added above provide it.
    services.connection.selectTarget(RigConnectionTarget::serial(services.connection.availablePorts().front().path));
    RigLinkStatus status;
    status.statusRateHz = 58.7;
    status.lastSeq = 10234;
    status.enabled = true;
    status.handshakeOK = true;
    services.connection.setLinkStatus(status);
    grab(window, out, "rig-serial");
    QScrollBar* rigBar = window.rigPane()->scrollArea()->verticalScrollBar();
    rigBar->setValue(rigBar->maximum());
    grab(window, out, "rig-bottom");
    rigBar->setValue(0);
    // Both nodes go while the serial target is still selected, so the picture shows the pane with
    // its chosen port gone.
    services.devices.removeNode("ttyUSB0");
    services.devices.removeNode("ttyACM0");
    services.connection.refreshPorts();
    grab(window, out, "rig-no-ports");

    window.setTab(SettingsWindow::Tab::midi);
    grab(window, out, "midi");
    QScrollBar* midiBar = window.midiPane()->scrollArea()->verticalScrollBar();
    midiBar->setValue(midiBar->maximum());
    grab(window, out, "midi-bottom");
    window.setTab(SettingsWindow::Tab::diagnostics);
    grab(window, out, "diagnostics");
}

}  // namespace
}  // namespace varn::test
