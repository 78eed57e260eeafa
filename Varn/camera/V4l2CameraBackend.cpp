/*
 * Lists V4L2 cameras through udev, opens them by a lasting identity, and reports hot-plug and wake
 * from sleep. Each listing, permission check and open scans the video nodes afresh, and each scan
 * records which identity sat at which node, so that a later removal can be named. One monitor
 * thread, started by registering events and stopped through an eventfd, waits on udev and compares
 * clocks to notice a suspend. The mutex guards the handlers, the identity map and the thread's
 * handles; handlers are copied under it and called after it is released.
 */
#include "Varn/camera/V4l2CameraBackend.hpp"

#include "Varn/camera/V4l2CameraInput.hpp"
#include "Varn/camera/V4l2Ioctl.hpp"
#include "core/base/Log.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace varn {

namespace {

const log::Logger& v4l2CameraBackendLog()
{
    static const log::Logger instance("camera", "devices");
    return instance;
}

// "/dev/video12" -> 12, for ordering nodes the way the kernel numbered them.
long nodeNumber(const std::string& devnode)
{
    // For "/dev/video12" the last non-digit is at index 9, so the number is read from index 10.
    // Comparing numbers puts video2 before video10, which comparing text would not; a name without
    // trailing digits gives -1 and sorts first.
    size_t i = devnode.find_last_not_of("0123456789");
    if (i == std::string::npos || i + 1 >= devnode.size()) return -1;
    return std::stol(devnode.substr(i + 1));
}

std::string baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

// The stable name udev gives the node under /dev/v4l/by-id (by-path when the camera has no
// serial identity); nullopt when it has neither.
std::optional<std::string> linkIdentity(udev_device* dev)
{
    std::optional<std::string> byId, byPath;
    for (udev_list_entry* e = udev_device_get_devlinks_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
        const char* link = udev_list_entry_get_name(e);
        if (!link) continue;
        std::string name = baseName(link);
        if (std::strncmp(link, "/dev/v4l/by-id/", 15) == 0) {
            // A node can have several links; keeping the alphabetically smallest makes the
            // identity independent of the order in which udev lists them.
            if (!byId || name < *byId) byId = name;
        } else if (std::strncmp(link, "/dev/v4l/by-path/", 17) == 0) {
            if (!byPath || name < *byPath) byPath = name;
        }
    }
    return byId ? byId : byPath;
}

// Cameras wired inside the computer sit on a USB port the firmware marks as fixed, or on
// no USB bus at all.
bool isBuiltInCamera(udev_device* dev)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    if (!usb) return true;
    const char* removable = udev_device_get_sysattr_value(usb, "removable");
    // A USB camera whose port does not report this attribute counts as external.
    return removable && std::strcmp(removable, "fixed") == 0;
}

bool offersUsableFormat(int fd)
{
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Formats are numbered from 0 and the call fails past the last one, which ends the loop.
        if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) return false;
        if (desc.pixelformat == V4L2_PIX_FMT_NV12 || desc.pixelformat == V4L2_PIX_FMT_YUYV ||
            desc.pixelformat == V4L2_PIX_FMT_MJPEG)
            return true;
    }
}

// Boot time minus monotonic time: grows by the length of every suspend.
double suspendedSeconds()
{
    timespec boot{}, mono{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // The nanosecond difference may be negative and the sum still holds: 105.1 s against 100.9 s
    // gives 5 - 0.8 = 4.2 s.
    return double(boot.tv_sec - mono.tv_sec) + double(boot.tv_nsec - mono.tv_nsec) * 1e-9;
}

}  // namespace

V4l2CameraBackend::V4l2CameraBackend() = default;

// The monitor thread uses this object's members, so it must be joined before they go.
V4l2CameraBackend::~V4l2CameraBackend() { unregisterEvents(); }

std::vector<V4l2CameraBackend::Node> V4l2CameraBackend::discoverNodes(int* deniedCount, int* nodeCount)
{
    int denied = 0, nodes = 0;
    std::vector<Node> out;
    udev* u = udev_new();
    if (!u) {
        v4l2CameraBackendLog().error("udev is not available — no cameras can be listed");
        if (deniedCount) *deniedCount = 0;
        if (nodeCount) *nodeCount = 0;
        return out;
    }
    udev_enumerate* en = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(en, "video4linux");
    udev_enumerate_scan_devices(en);
    for (udev_list_entry* e = udev_enumerate_get_list_entry(en); e; e = udev_list_entry_get_next(e)) {
        udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
        if (!dev) continue;
        const char* devnode = udev_device_get_devnode(dev);
        // The subsystem also holds nodes that are not video, such as radio and VBI ones; they must
        // not enter the counts that decide the permission status.
        if (devnode && std::strncmp(baseName(devnode).c_str(), "video", 5) == 0) {
            ++nodes;
            int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                // Other failures, such as a node that has just vanished, count as a node but not
                // as a denial.
                if (errno == EACCES || errno == EPERM) ++denied;
            } else {
                v4l2_capability cap{};
                if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                    // `capabilities` covers the whole physical device and `device_caps` just this
                    // node. Without the choice, a camera's metadata node could pass for a capture
                    // node.
                    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                    if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) && offersUsableFormat(fd)) {
                        Node node;
                        node.devnode = devnode;
                        node.info.localizedName = reinterpret_cast<const char*>(cap.card);
                        // Without any udev link the identity is made of the bus position and the
                        // card name, so it changes when such a camera moves to another port.
                        node.info.uniqueID = linkIdentity(dev).value_or(
                            std::string(reinterpret_cast<const char*>(cap.bus_info)) + ":" + node.info.localizedName);
                        node.info.isBuiltIn = isBuiltInCamera(dev);
                        out.push_back(std::move(node));
                    }
                }
                ::close(fd);
            }
        }
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    udev_unref(u);
    std::sort(out.begin(), out.end(),
              [](const Node& a, const Node& b) { return nodeNumber(a.devnode) < nodeNumber(b.devnode); });
    {
        std::lock_guard lock(mutex_);
        // Entries are added or overwritten here and erased on removal, because a node that has
        // gone can no longer be asked who it was.
        for (const auto& n : out) idByDevnode_[n.devnode] = n.info.uniqueID;
    }
    if (deniedCount) *deniedCount = denied;
    if (nodeCount) *nodeCount = nodes;
    return out;
}

CameraBackend::AuthorizationStatus V4l2CameraBackend::authorizationStatus()
{
    int denied = 0, nodes = 0;
    discoverNodes(&denied, &nodes);
    // Video nodes exist but the user may open none of them (not in the "video" group).
    if (nodes > 0 && denied == nodes) return AuthorizationStatus::denied;
    return AuthorizationStatus::authorized;
}

void V4l2CameraBackend::requestAccess(std::function<void(bool)> done)
{
    // Access on Linux is a matter of device permissions; there is nobody to ask.
    if (done) done(authorizationStatus() == AuthorizationStatus::authorized);
}

std::vector<CameraDeviceInfo> V4l2CameraBackend::discoverDevices()
{
    std::vector<CameraDeviceInfo> out;
    for (auto& node : discoverNodes()) out.push_back(std::move(node.info));
    return out;
}

std::unique_ptr<CameraInput> V4l2CameraBackend::openInput(const CameraDeviceInfo& device, std::string* error)
{
    // Node numbers change across replugging; the identity does not.
    for (auto& node : discoverNodes()) {
        // The scan is in node order, so if two nodes share an identity the lower-numbered one is
        // opened.
        if (node.info.uniqueID != device.uniqueID) continue;
        return V4l2CameraInput::open(node.devnode, std::move(node.info), error);
    }
    if (error) *error = "the camera is no longer attached";
    return nullptr;
}

void V4l2CameraBackend::registerEvents(CameraBackendEvents events)
{
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
    // With the monitor already running, a second call just replaces the handlers; the thread reads
    // them afresh for each event.
    if (monitor_.joinable()) return;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        v4l2CameraBackendLog().error(std::string("Camera hot-plug is off — eventfd: ") + std::strerror(errno));
        return;
    }
    // The descriptor is passed by value because unregisterEvents() resets stopFd_ while the loop
    // is still polling it.
    monitor_ = std::thread([this, fd = stopFd_] { monitorLoop(fd); });
}

void V4l2CameraBackend::unregisterEvents()
{
    // Thread and descriptor are moved out under the lock and the join happens outside it, since
    // the loop takes the same mutex to copy handlers and would deadlock. After the return no
    // handler runs any more. A handler must not call this, as it would join its own thread.
    std::thread thread;
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        events_ = {};
        thread = std::move(monitor_);
        fd = std::exchange(stopFd_, -1);
    }
    if (thread.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        thread.join();
    }
    // Closed only after the join: the loop polls this descriptor until it ends, and a closed
    // number could be reused by another open.
    if (fd >= 0) ::close(fd);
}

void V4l2CameraBackend::monitorLoop(int stopFd)
{
    pthread_setname_np(pthread_self(), "camera.hotplug");
    udev* u = udev_new();
    // The "udev" source sends events after the rules have run, so a new node's links and
    // permissions are in place when the handler scans for it.
    udev_monitor* monitor = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    int monitorFd = -1;
    if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0) {
        monitorFd = udev_monitor_get_fd(monitor);
    } else {
        v4l2CameraBackendLog().warning("Camera hot-plug is off — the udev monitor is not available");
    }

    double suspended = suspendedSeconds();
    for (;;) {
        // Without a udev monitor just the first entry is polled, and the loop goes on serving stop
        // requests and wake detection. The 2000 ms timeout makes the clock check below run even
        // when no device event arrives.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {monitorFd, POLLIN, 0}};
        int rc = ::poll(fds, monitorFd >= 0 ? 2 : 1, 2000);
        if (rc < 0 && errno != EINTR) break;
        if (fds[0].revents) break;

        if (rc > 0 && monitorFd >= 0 && (fds[1].revents & POLLIN)) {
            if (udev_device* dev = udev_monitor_receive_device(monitor)) {
                std::string action = udev_device_get_action(dev) ? udev_device_get_action(dev) : "";
                const char* devnode = udev_device_get_devnode(dev);
                if (action == "add") {
                    std::function<void()> handler;
                    {
                        std::lock_guard lock(mutex_);
                        // Copied under the lock but called outside it, so the handler can list
                        // cameras, which takes the same mutex.
                        handler = events_.deviceConnected;
                    }
                    if (handler) handler();
                } else if (action == "remove" && devnode) {
                    std::optional<std::string> id;
                    std::function<void(const std::string&)> handler;
                    {
                        std::lock_guard lock(mutex_);
                        auto it = idByDevnode_.find(devnode);
                        if (it != idByDevnode_.end()) {
                            id = it->second;
                            idByDevnode_.erase(it);
                        }
                        handler = events_.deviceDisconnected;
                    }
                    // A camera that was never scanned is identified by the links in the event
                    // itself; if it has none either, the removal goes unreported.
                    if (!id) id = linkIdentity(dev);
                    if (handler && id) handler(*id);
                }
                udev_device_unref(dev);
            }
        }

        double now = suspendedSeconds();
        // If the difference was 10.0 s and is 40.0 s after a sleep, the 30 s growth counts as a
        // wake. Suspends of up to 2 s, and the small jitter between the two clock reads, are
        // ignored.
        if (now - suspended > 2.0) {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = events_.systemDidWake;
            }
            if (handler) handler();
        }
        // Moving the baseline on each pass reports a suspend once.
        suspended = now;
    }
    // The monitor owns the descriptor polled above, so releasing it closes that too and no
    // separate close is needed.
    if (monitor) udev_monitor_unref(monitor);
    if (u) udev_unref(u);
}

}  // namespace varn
