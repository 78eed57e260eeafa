/*
 * Builds the port list in two passes: first the by-id links, collected by the node they point at,
 * then the device nodes, each joined with its link if it has one. The USB vendor from sysfs, or
 * failing that the name, decides whether a port is marked as likely, and that mark sets both the
 * displayed prefix and the place in the list. Directory errors are taken as error codes, so a
 * folder that cannot be listed just adds no ports.
 */
#include "Varn/serial/SerialPortScanner.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace varn::SerialPortScanner {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s)
{
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isRigNodeName(const std::string& name)
{
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// The USB vendor of a tty: sysfs links the tty to its interface; the USB device holding
// idVendor is one to three levels above it.
std::optional<std::string> usbVendorOf(const SerialPortDirs& dirs, const std::string& node)
{
    std::error_code ec;
    // Resolving the links first matters: the climb below must go up the real device tree, not up
    // the path under the class directory. A node without a device entry ends here.
    fs::path dir = fs::canonical(fs::path(dirs.sysClassTtyDir) / node / "device", ec);
    if (ec) return std::nullopt;
    // Four rounds cover the starting directory and three levels above it.
    for (int level = 0; level < 4 && !dir.empty(); ++level) {
        std::ifstream in(dir / "idVendor");
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return lowered(id.substr(0, 4));
        // The root is its own parent, so the climb stops there.
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

bool likelyPort(const SerialPortDirs& dirs, const std::string& node, const std::string& lowerName)
{
    // A vendor that is read but not in the list does not rule the port out; the name still gets
    // its chance.
    if (auto vendor = usbVendorOf(dirs, node); vendor && isLikelyArduinoVendor(*vendor)) return true;
    return isLikelyArduinoName(lowerName);
}

}  // namespace

std::string friendlyName(const std::string& name)
{
    // For example "usb-Foo__Bar_-if00-port0" loses its prefix, then everything from the last
    // "-if", leaving "Foo__Bar_". Each run of underscores becomes one space and the trailing space
    // is dropped, which gives "Foo Bar". An "-if" at the very start is kept, as cutting there
    // would leave nothing.
    if (!name.starts_with("usb-")) return name;
    std::string s = name.substr(4);
    // udev appends the interface (and for multi-port adapters the port) number.
    if (const size_t at = s.rfind("-if"); at != std::string::npos && at > 0) s.erase(at);
    std::string out;
    for (char c : s) {
        if (c == '_') {
            // Leading underscores add nothing, and a run of them adds a single space.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A name made only of underscores after the prefix would end up blank, so the full link name
    // is shown instead.
    return out.empty() ? name : out;
}

bool isLikelyArduinoName(const std::string& lower)
{
    static constexpr std::array<std::string_view, 11> kNames = {
        "usbserial", "wchusbserial", "usbmodem", "slab_usbto", "ftdi", "arduino",
        "ch340",     "ch341",        "1a86",     "cp210",      "usb2.0-serial"};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool isLikelyArduinoVendor(const std::string& vendorId)
{
    static constexpr std::array<std::string_view, 7> kVendors = {
        "2341",  // Arduino
        "2a03",  // Arduino (arduino.org)
        "1a86",  // WCH (CH340/CH341 on most clone boards)
        "0403",  // FTDI
        "10c4",  // Silicon Labs (CP210x)
        "1b4f",  // SparkFun
        "239a",  // Adafruit
    };
    return std::find(kVendors.begin(), kVendors.end(), vendorId) != kVendors.end();
}

std::vector<SerialPortInfo> scanSerialPorts(const SerialPortDirs& dirs)
{
    std::vector<SerialPortInfo> ports;
    std::error_code ec;

    // Node names that have a stable link, and the link names pointing at them.
    std::map<std::string, std::string> linkForNode;
    const fs::path byId = fs::path(dirs.devDir) / "serial" / "by-id";
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string linkName = it->path().filename().string();
        std::error_code linkError;
        // The link is read, not followed, and only its last component is used: "../../ttyUSB0"
        // gives the key "ttyUSB0", which the second pass looks up.
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError) continue;
        const std::string node = target.filename().string();
        if (!isRigNodeName(node)) continue;
        auto [pos, inserted] = linkForNode.emplace(node, linkName);
        // When several links point at one node the smallest name wins, so the path does not depend
        // on listing order and a saved choice still matches at the next scan.
        if (!inserted && linkName < pos->second) pos->second = linkName;
    }

    // A failed by-id listing does not end the scan; nodes without a known link are listed under
    // their own paths.
    ec.clear();
    for (fs::directory_iterator it(dirs.devDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string node = it->path().filename().string();
        if (!isRigNodeName(node)) continue;
        SerialPortInfo info;
        std::string shown = node;
        std::string lowerName = lowered(node);
        if (auto link = linkForNode.find(node); link != linkForNode.end()) {
            info.path = (byId / link->second).string();
            shown = friendlyName(link->second) + " (" + node + ")";
            // The name tests then run on the link's name, which can carry the maker or chip. A
            // bare "ttyusb0" matches none of the known names, so without a link only the vendor
            // can mark a port as likely.
            lowerName = lowered(link->second);
        } else {
            info.path = (fs::path(dirs.devDir) / node).string();
        }
        if (lowerName.find("bluetooth") != std::string::npos) continue;
        info.isLikelyArduino = likelyPort(dirs, node, lowerName);
        info.displayName = (info.isLikelyArduino ? "USB serial — " : "Serial — ") + shown;
        ports.push_back(std::move(info));
    }

    // Paths differ between entries, so the order is fully determined. RigConnectionService
    // compares whole lists, and a mere change in listing order must not count as a change of
    // ports.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        if (a.isLikelyArduino != b.isLikelyArduino) return a.isLikelyArduino;
        return a.path < b.path;
    });
    return ports;
}

}  // namespace varn::SerialPortScanner
