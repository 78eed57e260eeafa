// Lists the serial ports a rig can be on: the USB-serial nodes ttyUSB* and ttyACM* under
// the device directory, named through their stable links in serial/by-id when present
// (those survive re-plugging, so a saved choice keeps working). Marks the ports whose
// USB vendor (from sysfs) or name looks like a microcontroller board or a common
// USB-serial adapter. The directories are injectable so tests run on a temporary tree.
#pragma once

#include <string>
#include <vector>

namespace varn {

struct SerialPortInfo {
    std::string path;          // what is opened and stored: a by-id link or the node itself
    std::string displayName;   // "USB serial — …" or "Serial — …"
    bool isLikelyArduino = false;

    bool operator==(const SerialPortInfo&) const = default;
};

struct SerialPortDirs {
    std::string devDir = "/dev";
    std::string sysClassTtyDir = "/sys/class/tty";
};

namespace SerialPortScanner {

// Likely boards first, each group in ascending order of path. A directory that cannot
// be listed gives no ports.
std::vector<SerialPortInfo> scanSerialPorts(const SerialPortDirs& dirs = {});

// A stable link's name as the operator reads it: "usb-1a86_USB2.0-Serial-if00-port0"
// becomes "1a86 USB2.0-Serial". Other names come back unchanged.
std::string friendlyName(const std::string& name);

// Whether a lower-case port or link name looks like a board's or adapter's port.
bool isLikelyArduinoName(const std::string& lower);

// Whether a USB vendor ID (four lower-case hex digits) belongs to a board maker or a
// USB-serial chip common on such boards.
bool isLikelyArduinoVendor(const std::string& vendorId);

}  // namespace SerialPortScanner

}  // namespace varn
