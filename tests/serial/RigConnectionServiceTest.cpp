/*
 * Checks the port scanner and the connection service against a temporary device tree and in-memory
 * defaults, so no real hardware or saved settings are involved. The scanner turns device nodes,
 * by-id links and USB vendor files into an ordered port list. The service builds on such a list:
 * it restores a saved target at construction, stores a newly selected one, and falls back to the
 * mock when a rescan no longer finds the selected port. Tests follow this through the version
 * counter, the defaults and the recorded property notices.
 */
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/serial/SerialPortScanner.hpp"

#include "tests/serial/FakeDeviceTree.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

using testing::FakeDeviceTree;
using Property = RigConnectionService::Property;

// The shown name drops the usb- prefix and the -if00 suffix and turns each run of underscores into
// one space.
constexpr const char* kArduinoLink = "usb-Arduino__www.arduino.cc__0043_8573531-if00";
constexpr const char* kArduinoShown = "Arduino www.arduino.cc 0043 8573531";

TEST(SerialPortScannerTest, ListsUsbSerialNodesLikelyBoardsFirst)
{
    FakeDeviceTree tree;
    // The last four names must not be listed: they are not USB serial nodes, and the upper-case
    // TTYUSB3 shows that node prefixes are matched by case.
    for (const char* node : {"ttyACM0", "ttyUSB0", "ttyUSB1", "ttyUSB7", "ttyS0", "tty0", "TTYUSB3", "null"})
        tree.addNode(node);
    tree.addById(kArduinoLink, "ttyACM0");
    tree.addUsbVendor("ttyUSB0", "1a86");  // CH340 clone board
    tree.addUsbVendor("ttyUSB1", "067b");  // some other adapter

    // The comparison covers order as well. ttyACM0 appears once, under its stable link and not
    // again as a bare node. ttyUSB0 is likely through its vendor id alone, while ttyUSB7 has no
    // vendor file and stays unlikely.
    const std::vector<SerialPortInfo> expected = {
        {tree.dev("serial/by-id/") + kArduinoLink, std::string("USB serial — ") + kArduinoShown + " (ttyACM0)", true},
        {tree.dev("ttyUSB0"), "USB serial — ttyUSB0", true},
        {tree.dev("ttyUSB1"), "Serial — ttyUSB1", false},
        {tree.dev("ttyUSB7"), "Serial — ttyUSB7", false},
    };
    EXPECT_EQ(SerialPortScanner::scanSerialPorts(tree.dirs()), expected);
}

TEST(SerialPortScannerTest, MissingDirectoryGivesNoPortsAndNamesIgnoreCase)
{
    EXPECT_TRUE(SerialPortScanner::scanSerialPorts({"/nonexistent-dev", "/nonexistent-sys"}).empty());
    EXPECT_TRUE(SerialPortScanner::isLikelyArduinoName("usb-slab_usbtouart-if00"));
    EXPECT_TRUE(SerialPortScanner::isLikelyArduinoName("usb-1a86_usb2.0-serial-if00-port0"));
    // A bare node name says nothing about the board behind it.
    EXPECT_FALSE(SerialPortScanner::isLikelyArduinoName("ttyusb1"));
    EXPECT_EQ(SerialPortScanner::friendlyName("usb-1a86_USB2.0-Serial-if00-port0"), "1a86 USB2.0-Serial");
    EXPECT_EQ(SerialPortScanner::friendlyName("ttyACM0"), "ttyACM0");
    EXPECT_TRUE(SerialPortScanner::isLikelyArduinoVendor("2341"));
    EXPECT_FALSE(SerialPortScanner::isLikelyArduinoVendor("067b"));
}

class RigConnectionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.addNode("ttyACM0");
        tree.addNode("ttyUSB0");
        tree.addById(kArduinoLink, "ttyACM0");
        arduino = tree.dev("serial/by-id/") + kArduinoLink;
        // Counts change notices from the defaults, including those caused by a test's own writes,
        // so tests reset it before checking what the service wrote.
        defaults.addObserver([this](const std::string&) { ++defaultsWrites; });
    }

    void watch(RigConnectionService& service)
    {
        service.addObserver([this](Property p) { changes.push_back(p); });
    }

    FakeDeviceTree tree;
    MemoryUserDefaults defaults;
    std::string arduino;
    int defaultsWrites = 0;
    std::vector<Property> changes;
};

TEST_F(RigConnectionServiceTest, RestoresTheSavedPortOnlyWhenPresent)
{
    {
        RigConnectionService fresh(defaults, tree.dirs());
        EXPECT_TRUE(fresh.target().isMock());
        EXPECT_EQ(fresh.availablePorts().size(), 2u);
        EXPECT_EQ(fresh.linkStatus(), RigLinkStatus::zero());
        EXPECT_EQ(fresh.version(), 0);
    }

    defaults.setString(RigConnectionService::kDefaultsKey, arduino);
    defaultsWrites = 0;
    RigConnectionService restored(defaults, tree.dirs());
    // Only the path was saved; the rate of 250000 is filled in on restoring.
    EXPECT_EQ(restored.target(), RigConnectionTarget::serial(arduino, 250000));
    EXPECT_EQ(restored.targetDisplayName(), kArduinoShown);
    EXPECT_EQ(restored.version(), 0);

    // An absent port, the mock itself and unreadable text all start on the mock. The saved text is
    // left as it was, so a port that is merely unplugged at start is not forgotten.
    for (const std::string& saved : {tree.dev("ttyACM9"), std::string("mock"), std::string("garbage")}) {
        defaults.setString(RigConnectionService::kDefaultsKey, saved);
        defaultsWrites = 0;
        RigConnectionService service(defaults, tree.dirs());
        EXPECT_TRUE(service.target().isMock()) << saved;
        EXPECT_EQ(service.targetDisplayName(), "Mock Arduino");
        EXPECT_EQ(defaults.stringValue(RigConnectionService::kDefaultsKey), saved);
        EXPECT_EQ(defaultsWrites, 0);
    }
}

TEST_F(RigConnectionServiceTest, SelectTargetStoresResetsStatusAndCounts)
{
    RigConnectionService service(defaults, tree.dirs());
    watch(service);

    // Selecting the current target again is a no-op: no notice, no write, no new version.
    service.selectTarget(RigConnectionTarget::mock());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(defaultsWrites, 0);
    EXPECT_EQ(service.version(), 0);

    // A status with non-zero fields, so that the reset on switching targets can be seen.
    RigLinkStatus live{47.5, 12, true, false, true, true};
    service.setLinkStatus(live);
    service.selectTarget(RigConnectionTarget::serial(tree.dev("ttyUSB0")));
    EXPECT_EQ(service.version(), 1);
    EXPECT_EQ(service.linkStatus(), RigLinkStatus::zero());
    EXPECT_EQ(defaults.stringValue(RigConnectionService::kDefaultsKey), tree.dev("ttyUSB0"));
    // The version notice comes after any others from the same selection.
    EXPECT_EQ(changes.back(), Property::version);

    service.selectTarget(RigConnectionTarget::mock());
    EXPECT_EQ(service.version(), 2);
    // The mock has no handshake to wait for, so its fresh status differs from zero in that one
    // flag.
    RigLinkStatus mockStatus;
    mockStatus.handshakeOK = true;
    EXPECT_EQ(service.linkStatus(), mockStatus);
    EXPECT_EQ(defaults.stringValue(RigConnectionService::kDefaultsKey), "mock");

    // Status writes notify only on a change.
    changes.clear();
    service.setLinkStatus(mockStatus);
    EXPECT_TRUE(changes.empty());
    service.setLinkStatus(live);
    EXPECT_EQ(changes, std::vector{Property::linkStatus});
}

TEST_F(RigConnectionServiceTest, RefreshFallsBackWhenTheSelectedPortVanishes)
{
    RigConnectionService service(defaults, tree.dirs());
    service.selectTarget(RigConnectionTarget::serial(tree.dev("ttyUSB0")));
    // Watching starts after the selection, so its notices are not recorded.
    watch(service);

    service.refreshPorts();
    EXPECT_TRUE(changes.empty());  // same list, same target

    tree.addNode("ttyUSB1");
    service.refreshPorts();
    // A new port changes the list alone; the target is kept.
    EXPECT_EQ(changes, std::vector{Property::availablePorts});
    EXPECT_EQ(service.availablePorts().size(), 3u);
    EXPECT_FALSE(service.target().isMock());

    tree.removeNode("ttyUSB0");
    service.refreshPorts();
    EXPECT_TRUE(service.target().isMock());
    EXPECT_EQ(defaults.stringValue(RigConnectionService::kDefaultsKey), "mock");
    // The selection made version 1 and the fallback made it 2. Unlike a start with the port
    // absent, the fallback also overwrites the saved path with mock.
    EXPECT_EQ(service.version(), 2);

    // A rescan never selects a port by itself.
    tree.addNode("ttyUSB0");
    service.refreshPorts();
    EXPECT_TRUE(service.target().isMock());
}

}  // namespace
}  // namespace varn
