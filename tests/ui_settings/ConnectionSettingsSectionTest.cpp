/*
 * Checks the connection settings section against a real connection service fed with fake device
 * nodes. Each test shapes the devices, builds a section, then acts through the picker, the rescan
 * button or the service, and reads back labels, colours and the service's target. The service is
 * the shared state: the section writes a chosen target to it and redraws when its target or link
 * status changes. Nodes have to be added or removed before the section is made, or be followed by
 * a rescan, to show in the picker.
 */
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/settings/ConnectionSettingsSection.hpp"
#include "tests/support/DesktopPalettes.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <utility>

namespace varn::ui {
namespace {

using Cell = ConnectionSettingsSection::Cell;

// Reads the colour from the label's palette, so no test has to render the widget to compare
// colours.
QColor textColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

class ConnectionSettingsSectionTest : public ::testing::Test {
protected:
    // Two device nodes, one of which also has a by-id name. The alias adds no port of its own: the
    // tests count two ports, not three.
    ConnectionSettingsSectionTest()
    {
        services.devices.addNode("ttyACM0");
        services.devices.addNode("ttyUSB0");
        services.devices.addById("usb-1a86_USB2.0-Serial-if00-port0", "ttyUSB0");
    }

    std::unique_ptr<ConnectionSettingsSection> make()
    {
        // The refresh comes before the constructor so that the section starts from the nodes as
        // they are now. A test that wants other ports changes the nodes before calling this.
        services.connection.refreshPorts();
        return std::make_unique<ConnectionSettingsSection>(services.connection);
    }

    // Emits the signal that a user's pick raises. Emitting it does not move the combo box's
    // current index, so the section learns of the choice from the signal's argument alone.
    void choose(ConnectionSettingsSection& section, const QString& selection)
    {
        const int index = section.picker()->findData(selection);
        // findData gives -1 when no item carries the selection. A failed ASSERT leaves only this
        // helper, so the calling test still runs on.
        ASSERT_GE(index, 0) << selection.toStdString();
        Q_EMIT section.picker()->activated(index);
    }

    QStringList cells(const ConnectionSettingsSection& section) const
    {
        QStringList texts;
        // The cast needs the Cell values to run from 0 without gaps. Their order is also the order
        // of the expected string lists: link rate, sequence number, drivers, watchdog, emergency
        // stop, trusted.
        for (int i = 0; i < ConnectionSettingsSection::kCellCount; ++i) texts << section.cellValue(Cell(i))->text();
        return texts;
    }

    // A state colour as the health grid draws it: made to read on the grid.
    static QColor onGrid(const ConnectionSettingsSection& section, const QColor& c)
    {
        return readableOn(c, ConnectionSettingsSection::gridSurface(section.palette()));
    }

    // Sections keep following this connection service, so a test holds its section in a local
    // variable, which is destroyed before the fixture's members.
    test::SettingsTestServices services;
    // The plain colours. The status dot is compared with them directly, the grid's values only
    // after onGrid has adapted them to the grid surface.
    const QColor green = colour(NamedColour::green);
    const QColor orange = colour(NamedColour::orange);
    const QColor red = colour(NamedColour::red);
    const QColor blue = colour(NamedColour::blue);
};

TEST_F(ConnectionSettingsSectionTest, WithoutPortsOnlyTheEmulationAndTheWarning)
{
    // With both nodes gone before the section is built, the divider is missing too, which is why
    // the picker holds one item and not two.
    services.devices.removeNode("ttyACM0");
    services.devices.removeNode("ttyUSB0");
    auto section = make();
    ASSERT_EQ(section->picker()->count(), 1);
    EXPECT_EQ(section->picker()->itemText(0), "Mock Arduino (no hardware)");
    EXPECT_EQ(section->picker()->currentIndex(), 0);
    EXPECT_FALSE(section->noPortsWarning()->isHidden());
    EXPECT_FALSE(section->emulationNote()->isHidden());
    EXPECT_EQ(section->nameLabel()->text(), "Mock Arduino");
}

TEST_F(ConnectionSettingsSectionTest, ListsThePortsAfterADivider)
{
    auto section = make();
    const auto& ports = services.connection.availablePorts();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_EQ(section->picker()->count(), 4);
    EXPECT_EQ(section->picker()->itemData(0).toString(), "mock");
    EXPECT_TRUE(section->picker()->itemData(1).toString().isEmpty());  // the divider
    for (int i = 0; i < 2; ++i) {
        // Port i sits in row i + 2, because row 0 is the emulation and row 1 the divider. The item
        // shows the display name but carries the path, which is what choose() searches for.
        EXPECT_EQ(section->picker()->itemText(i + 2).toStdString(), ports[size_t(i)].displayName);
        EXPECT_EQ(section->picker()->itemData(i + 2).toString().toStdString(), ports[size_t(i)].path);
    }
    EXPECT_TRUE(section->noPortsWarning()->isHidden());
    EXPECT_TRUE(section->rescanButton()->toolTip().contains("/dev/ttyUSB*"));
}

TEST_F(ConnectionSettingsSectionTest, ChoosingASerialPortThenTheEmulation)
{
    auto section = make();
    const std::string path = services.devices.dev("ttyACM0");
    // Taken before the first choice, so the checks below can count changes: one for the port, none
    // for choosing it again, one more for the emulation.
    const int64_t version = services.connection.version();

    choose(*section, QString::fromStdString(path));
    EXPECT_EQ(services.connection.target(), RigConnectionTarget::serial(path, 250000));
    EXPECT_EQ(services.connection.version(), version + 1);
    EXPECT_EQ(services.defaults.stringValue(RigConnectionService::kDefaultsKey), path);
    EXPECT_EQ(section->statusDot()->colour(), orange);
    EXPECT_EQ(section->nameLabel()->text(), "ttyACM0");
    EXPECT_EQ(section->subtitleLabel()->text(), "Real serial port — 250000 baud, awaiting reply");
    // No link status has been delivered yet, so these are the values of a link that has just been
    // selected. Only the missing handshake counts as a warning; the zero rate is drawn in the
    // neutral secondary colour.
    EXPECT_EQ(cells(*section), QStringList({"0 Hz", "#0", "disabled", "OK", "clear", "handshaking…"}));
    EXPECT_EQ(textColour(section->cellValue(Cell::linkRate)), secondaryText(section->palette()));
    EXPECT_EQ(textColour(section->cellValue(Cell::trusted)), onGrid(*section, orange));
    EXPECT_TRUE(section->emulationNote()->isHidden());

    // The item already selected changes nothing.
    choose(*section, QString::fromStdString(path));
    EXPECT_EQ(services.connection.version(), version + 1);

    choose(*section, "mock");
    EXPECT_TRUE(services.connection.target().isMock());
    EXPECT_EQ(services.connection.version(), version + 2);
    EXPECT_EQ(section->statusDot()->colour(), blue);
    EXPECT_EQ(section->subtitleLabel()->text(), "Software rig — deterministic, always responding");
    // The test delivers no status here either: selecting the emulation is enough to make the link
    // trusted, whereas the serial port above was still waiting for a reply.
    EXPECT_EQ(section->cellValue(Cell::trusted)->text(), "yes");
    EXPECT_EQ(textColour(section->cellValue(Cell::trusted)), onGrid(*section, green));
    EXPECT_FALSE(section->emulationNote()->isHidden());
    EXPECT_EQ(section->picker()->currentIndex(), 0);
}

TEST_F(ConnectionSettingsSectionTest, HealthCellsFollowTheLinkStatus)
{
    auto section = make();
    services.connection.selectTarget(RigConnectionTarget::serial(services.devices.dev("ttyACM0")));
    struct Case {
        double rateHz;
        QString text;
        QColor colour;
    };
    const QColor shownOrange = onGrid(*section, orange);
    const QColor shownGreen = onGrid(*section, green);
    // The text is rounded but the colour goes by the unrounded rate. So 44.6 and 45.0 both read
    // "45 Hz", the first orange and the second green, and 0.4 reads "0 Hz" in orange while an
    // exact 0 is neutral.
    const Case rates[] = {{44.6, "45 Hz", shownOrange},
                          {45.0, "45 Hz", shownGreen},
                          {0, "0 Hz", secondaryText(section->palette())},
                          {0.4, "0 Hz", shownOrange},
                          {120.2, "120 Hz", shownGreen}};
    for (const auto& c : rates) {
        // A fresh status for each rate, so nothing carries over from the case before.
        RigLinkStatus status;
        status.statusRateHz = c.rateHz;
        status.handshakeOK = true;
        services.connection.setLinkStatus(status);
        EXPECT_EQ(section->cellValue(Cell::linkRate)->text(), c.text) << c.rateHz;
        EXPECT_EQ(textColour(section->cellValue(Cell::linkRate)), c.colour) << c.rateHz;
    }

    RigLinkStatus status;
    status.statusRateHz = 60;
    status.lastSeq = 4711;
    status.enabled = true;
    status.eStopped = true;
    status.watchdogTripped = true;
    status.handshakeOK = true;
    services.connection.setLinkStatus(status);
    // Each fault has its own cell and hue, so the grid shows the tripped watchdog and the latched
    // stop side by side, while the dot below has to settle on one colour.
    EXPECT_EQ(cells(*section), QStringList({"60 Hz", "#4711", "enabled", "TRIPPED", "LATCHED", "yes"}));
    EXPECT_EQ(textColour(section->cellValue(Cell::drivers)), onGrid(*section, green));
    EXPECT_EQ(textColour(section->cellValue(Cell::watchdog)), onGrid(*section, orange));
    EXPECT_EQ(textColour(section->cellValue(Cell::eStop)), onGrid(*section, red));
    EXPECT_EQ(section->subtitleLabel()->text(), "Real serial port — 250000 baud, responding");
    // A latched emergency stop wins over the tripped watchdog.
    EXPECT_EQ(section->statusDot()->colour(), red);
}

// The health values say their state in colour: each reads at least 4.5:1 on the grid, on the
// light and the dark palette, in its own hue (the plain colours read 1.5:1 on the light grid).
TEST_F(ConnectionSettingsSectionTest, HealthValuesReadOnBothPalettes)
{
    auto section = make();
    struct Case {
        const char* name;
        bool tripped;
        Cell cell;
        NamedColour hue;
    };
    const Case cases[] = {
        {"drivers enabled", false, Cell::drivers, NamedColour::green},
        {"link rate healthy", false, Cell::linkRate, NamedColour::green},
        {"watchdog tripped", true, Cell::watchdog, NamedColour::orange},
        {"emergency stop latched", true, Cell::eStop, NamedColour::red},
    };
    for (const auto& [name, palette] : {std::pair{"light", test::lightPalette()}, std::pair{"dark", test::darkPalette()}}) {
        SCOPED_TRACE(name);
        // The same section is used for both palettes, so its colours have to be worked out again
        // for the new surface and not kept from construction.
        section->setPalette(palette);
        const QColor surface = ConnectionSettingsSection::gridSurface(palette);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RigLinkStatus status;
            // Both 50 and 51 Hz are above the limit for a healthy rate, so the link rate case is
            // green as its hue expects.
            status.statusRateHz = 50 + (c.tripped ? 1 : 0);
            status.enabled = true;
            status.watchdogTripped = c.tripped;
            status.eStopped = c.tripped;
            status.handshakeOK = true;
            services.connection.setLinkStatus(status);
            const QColor shown = textColour(section->cellValue(c.cell));
            EXPECT_GE(contrastRatio(over(shown, surface), surface), kMinimumTextContrast);
            // Only the hue is compared, since lightness may have to change to reach the contrast.
            // The hue runs from 0 to 1, so 0.005 allows about 1.8 degrees of the colour circle.
            EXPECT_NEAR(shown.hslHueF(), colour(c.hue).hslHueF(), 0.005) << "keeps its hue";
        }
    }
}

// The order is emergency stop, watchdog, missing handshake, and only then the kind of target. The
// first row sets both faults and is red; the third clears the stop and falls to orange. With no
// fault and a handshake, serial is green and the emulation blue.
TEST_F(ConnectionSettingsSectionTest, StatusColourFirstMatchWins)
{
    const auto serial = RigConnectionTarget::serial("/dev/ttyACM0");
    const auto mock = RigConnectionTarget::mock();
    struct Case {
        RigConnectionTarget target;
        bool eStopped, watchdog, handshake;
        QColor expected;
    };
    const Case cases[] = {
        {serial, true, true, true, red},     {mock, true, false, true, red},      {serial, false, true, true, orange},
        {mock, false, false, false, orange}, {serial, false, false, true, green}, {mock, false, false, true, blue},
    };
    for (const auto& c : cases) {
        RigLinkStatus status;
        status.eStopped = c.eStopped;
        status.watchdogTripped = c.watchdog;
        status.handshakeOK = c.handshake;
        EXPECT_EQ(ConnectionSettingsSection::statusColour(c.target, status), c.expected);
    }
}

TEST_F(ConnectionSettingsSectionTest, RescanAfterUnpluggingFallsBackToTheEmulation)
{
    auto section = make();
    const std::string path = services.devices.dev("ttyACM0");
    choose(*section, QString::fromStdString(path));
    services.devices.removeNode("ttyACM0");
    // The rescan finds the selected port gone and moves the service's target as well, not just the
    // picker. Three items remain: the emulation, the divider and ttyUSB0.
    section->rescanButton()->click();
    EXPECT_TRUE(services.connection.target().isMock());
    EXPECT_EQ(section->picker()->currentText(), "Mock Arduino (no hardware)");
    EXPECT_EQ(section->picker()->count(), 3);
    EXPECT_FALSE(section->emulationNote()->isHidden());

    services.devices.removeNode("ttyUSB0");
    section->rescanButton()->click();
    // Losing the last port takes the divider with it, so the count drops from 3 to 1.
    EXPECT_EQ(section->picker()->count(), 1);
    EXPECT_FALSE(section->noPortsWarning()->isHidden());
}

}  // namespace
}  // namespace varn::ui
