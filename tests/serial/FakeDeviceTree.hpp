// A temporary device directory and sysfs tty tree for the port scanner and the
// connection service.
#pragma once

#include "Varn/serial/SerialPortScanner.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace varn::testing {

// Owns its directory for the object's lifetime. Copying is deleted because each copy's destructor
// would remove the same tree.
class FakeDeviceTree {
public:
    FakeDeviceTree()
    {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("varn-devtree-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "dev");
        std::filesystem::create_directories(root_ / "sys" / "class" / "tty");
    }
    ~FakeDeviceTree()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    SerialPortDirs dirs() const { return {(root_ / "dev").string(), (root_ / "sys" / "class" / "tty").string()}; }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // The node is an ordinary file holding one zero byte; the temporary stream closes it at the
    // end of the statement.
    void addNode(const std::string& name) const { std::ofstream(root_ / "dev" / name).put('\0'); }
    void removeNode(const std::string& name) const { std::filesystem::remove(root_ / "dev" / name); }

    // A stable link as udev makes it: serial/by-id/<link> -> ../../<node>.
    void addById(const std::string& link, const std::string& node) const
    {
        const auto byId = root_ / "dev" / "serial" / "by-id";
        std::filesystem::create_directories(byId);
        // Throws if the link already exists, so each link name can be added once per tree.
        std::filesystem::create_symlink("../../" + node, byId / link);
    }

    // The tty's USB interface sits below the USB device that carries idVendor.
    void addUsbVendor(const std::string& node, const std::string& vendorId) const
    {
        const auto usbDevice = root_ / "sys" / "devices" / ("usb-" + node);
        // For ttyUSB0 this is sys/devices/usb-ttyUSB0/1-1:1.0/ttyUSB0, so idVendor lies two levels
        // above the directory that the tty's device link points to.
        const auto interface = usbDevice / "1-1:1.0" / node;
        std::filesystem::create_directories(interface);
        std::ofstream(usbDevice / "idVendor") << vendorId << "\n";
        const auto ttyEntry = root_ / "sys" / "class" / "tty" / node;
        std::filesystem::create_directories(ttyEntry);
        std::filesystem::create_symlink(interface, ttyEntry / "device");
    }

private:
    std::filesystem::path root_;
};

}  // namespace varn::testing
