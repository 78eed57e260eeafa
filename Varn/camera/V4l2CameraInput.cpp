/*
 * Takes one V4L2 capture node from opening to a stream of converted frames. Opening lists the
 * node's formats, sizes and rates, picks one candidate and keeps the geometry the driver really
 * granted. Starting maps the driver's buffers, queues them and launches a thread that polls,
 * dequeues, converts and calls back. Stopping signals that thread through an eventfd and joins it
 * before anything it uses is closed or unmapped. A device failure ends the thread but leaves the
 * cleanup to the next stop or start, and a flag makes that start open the node afresh.
 */
#include "Varn/camera/V4l2CameraInput.hpp"

#include "Varn/camera/V4l2FrameConverter.hpp"
#include "Varn/camera/V4l2Ioctl.hpp"
#include "core/base/Log.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace varn {

namespace {

const log::Logger& v4l2CameraInputLog()
{
    static const log::Logger instance("camera", "capture");
    return instance;
}

std::string errnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The order gives each format its rank in listCandidates. configureFormat also uses the list to
// reject a format the driver substituted that the converter cannot read.
constexpr uint32_t kPreferredFormats[] = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
constexpr uint32_t kMaxWidth = 1920;
constexpr uint32_t kMaxHeight = 1080;
constexpr double kWantedFrameRate = 29.9;  // 30 fps, and 30000/1001 with it
constexpr unsigned kBufferCount = 4;

// V4L2 lists frame intervals in seconds, so the rate is the inverse: 1/30 gives 30 and 1001/30000
// gives about 29.97, which still passes kWantedFrameRate. The enumeration has no count and ends
// when the ioctl fails.
double bestFrameRate(int fd, uint32_t format, uint32_t width, uint32_t height)
{
    double best = 0;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum ival{};
        ival.index = i;
        ival.pixel_format = format;
        ival.width = width;
        ival.height = height;
        if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0) break;
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (ival.discrete.numerator > 0)
                best = std::max(best, double(ival.discrete.denominator) / ival.discrete.numerator);
        } else {
            // A continuous or stepwise answer is a single entry covering the whole range, and its
            // shortest interval is its highest rate.
            if (ival.stepwise.min.numerator > 0)
                best = std::max(best, double(ival.stepwise.min.denominator) / ival.stepwise.min.numerator);
            break;
        }
    }
    // A driver that lists no intervals is taken to manage the usual rate.
    return best > 0 ? best : 30;
}

struct Candidate {
    uint32_t format = 0;
    int rank = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
};

// Builds one candidate per supported format and size. Formats are walked in order of preference
// rather than in the driver's order, so rank 1 is the most wanted and unsupported formats leave
// gaps in the ranks.
std::vector<Candidate> listCandidates(int fd)
{
    std::vector<uint32_t> offered;
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
        offered.push_back(desc.pixelformat);
    }
    std::vector<Candidate> out;
    int rank = 0;
    for (uint32_t format : kPreferredFormats) {
        ++rank;
        if (std::find(offered.begin(), offered.end(), format) == offered.end()) continue;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (uint32_t i = 0;; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = format;
            if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(size.discrete.width, size.discrete.height);
            } else {
                const auto& s = size.stepwise;
                // Takes the largest value not above the cap that lies on the driver's grid, which
                // counts from lo and not from zero. With lo 120, step 50 and cap 1080, (1080 -
                // 120) / 50 is 19 whole steps, giving 1070. When lo itself exceeds the cap the
                // result is lo, and only the last fallback in chooseFormat can pick it.
                auto fit = [](uint32_t lo, uint32_t hi, uint32_t step, uint32_t cap) {
                    uint32_t v = std::min(hi, std::max(lo, cap));
                    if (step > 1 && v > lo) v = lo + (v - lo) / step * step;
                    return v;
                };
                sizes.emplace_back(fit(s.min_width, s.max_width, s.step_width, kMaxWidth),
                                   fit(s.min_height, s.max_height, s.step_height, kMaxHeight));
                break;
            }
        }
        for (auto [w, h] : sizes) out.push_back({format, rank, w, h, bestFrameRate(fd, format, w, h)});
    }
    return out;
}

// The largest size up to 1920 x 1080 that runs at 30 fps, earlier formats first among
// equal sizes; failing that the largest size up to 1920 x 1080; failing that the smallest.
std::optional<Candidate> chooseFormat(const std::vector<Candidate>& candidates)
{
    // Widened to 64 bits before multiplying, so large sizes reported by a driver cannot wrap.
    auto area = [](const Candidate& c) { return uint64_t(c.width) * c.height; };
    auto fits = [](const Candidate& c) { return c.width <= kMaxWidth && c.height <= kMaxHeight; };
    auto better = [&](const Candidate& a, const Candidate& b) {
        if (area(a) != area(b)) return area(a) > area(b);
        return a.rank < b.rank;
    };
    // Rate comes before size here. With YUYV at 1920 x 1080 and 5 fps, YUYV at 640 x 480 and 30
    // fps, and Motion-JPEG at 1920 x 1080 and 30 fps, the first pass drops the slow YUYV entry and
    // the larger area makes Motion-JPEG win. No candidates at all gives an empty result.
    std::optional<Candidate> best;
    for (const auto& c : candidates)
        if (fits(c) && c.fps >= kWantedFrameRate && (!best || better(c, *best))) best = c;
    if (best) return best;
    for (const auto& c : candidates)
        if (fits(c) && (!best || better(c, *best))) best = c;
    if (best) return best;
    for (const auto& c : candidates)
        if (!best || area(c) < area(*best)) best = c;
    return best;
}

}  // namespace

V4l2CameraInput::V4l2CameraInput(std::string devnode, CameraDeviceInfo info)
    : devnode_(std::move(devnode)), info_(std::move(info))
{
}

// The object exists before the device is opened, so on failure its destructor closes whatever
// descriptor reopen left behind.
std::unique_ptr<V4l2CameraInput> V4l2CameraInput::open(const std::string& devnode, CameraDeviceInfo info,
                                                       std::string* error)
{
    std::unique_ptr<V4l2CameraInput> input(new V4l2CameraInput(devnode, std::move(info)));
    if (!input->reopen(error)) return nullptr;
    return input;
}

V4l2CameraInput::~V4l2CameraInput()
{
    stopRunning();
    if (fd_ >= 0) ::close(fd_);
}

// Serves both the first open and recovery after a device failure. needsReopen_ is cleared only at
// the very end, so a failed recovery is tried again at the next start. A failure after ::open
// leaves fd_ set, to be closed by the next reopen or the destructor. The stream must be stopped
// first, since the old descriptor is closed at once.
bool V4l2CameraInput::reopen(std::string* error)
{
    if (fd_ >= 0) ::close(fd_);
    // Non-blocking mode is what lets deliveryLoop drain the queue until EAGAIN instead of hanging
    // in VIDIOC_DQBUF.
    fd_ = ::open(devnode_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = errnoText(devnode_.c_str(), errno);
        return false;
    }
    v4l2_capability cap{};
    if (xioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0) {
        if (error) *error = errnoText("VIDIOC_QUERYCAP", errno);
        return false;
    }
    // capabilities describes the whole physical device, which may have several nodes. device_caps
    // describes this node alone, so it is preferred when the driver fills it in.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        if (error) *error = devnode_ + " is not a streaming capture device";
        return false;
    }
    if (!configureFormat(error)) return false;
    // The frame interval belongs to the driver's configuration, which has just been set up again,
    // so the last accepted duration is applied once more. A refusal does not fail the reopen.
    if (frameDuration_) setFrameDuration(*frameDuration_);
    needsReopen_ = false;
    return true;
}

bool V4l2CameraInput::configureFormat(std::string* error)
{
    std::optional<Candidate> choice = chooseFormat(listCandidates(fd_));
    if (!choice) {
        if (error) *error = devnode_ + " offers neither NV12, YUYV nor Motion-JPEG";
        return false;
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = choice->width;
    fmt.fmt.pix.height = choice->height;
    fmt.fmt.pix.pixelformat = choice->format;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) {
        if (error) *error = errnoText("VIDIOC_S_FMT", errno);
        return false;
    }
    // VIDIOC_S_FMT may succeed with a different format or size and writes what it chose into fmt.
    // From here on only those values count, not the candidate's. A side below 2 would round down
    // to an empty even-sized frame.
    uint32_t got = fmt.fmt.pix.pixelformat;
    if (std::find(std::begin(kPreferredFormats), std::end(kPreferredFormats), got) == std::end(kPreferredFormats) ||
        fmt.fmt.pix.width < 2 || fmt.fmt.pix.height < 2) {
        if (error) *error = devnode_ + " did not accept a usable format";
        return false;
    }
    pixelFormat_ = got;
    width_ = int(fmt.fmt.pix.width);
    height_ = int(fmt.fmt.pix.height);
    bytesPerLine_ = fmt.fmt.pix.bytesperline;
    return true;
}

FrameSize V4l2CameraInput::activeFormatSize() const
{
    // The delivered frames drop an odd last row or column.
    return FrameSize{double(width_ & ~1), double(height_ & ~1)};
}

// Queries the driver for the active format and size, so the answer is only valid until the next
// configureFormat. Without an open device the list is empty.
std::vector<FrameRateRange> V4l2CameraInput::frameRateRanges() const
{
    std::vector<FrameRateRange> out;
    if (fd_ < 0) return out;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum ival{};
        ival.index = i;
        ival.pixel_format = pixelFormat_;
        ival.width = uint32_t(width_);
        ival.height = uint32_t(height_);
        if (xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0) break;
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const auto& d = ival.discrete;
            if (d.numerator == 0 || d.denominator == 0) continue;
            double rate = double(d.denominator) / d.numerator;
            FrameDuration duration{int64_t(d.numerator), int32_t(d.denominator)};
            out.push_back({rate, rate, duration, duration});
        } else {
            const auto& s = ival.stepwise;
            if (s.min.numerator == 0 || s.max.numerator == 0 || s.min.denominator == 0 || s.max.denominator == 0) break;
            // Rate and duration run in opposite directions: the longest interval gives the lowest
            // rate. Intervals from 1/60 to 1/5 second become rates 5 to 60, with durations 1/60
            // and 1/5.
            out.push_back({double(s.max.denominator) / s.max.numerator, double(s.min.denominator) / s.min.numerator,
                           FrameDuration{int64_t(s.min.numerator), int32_t(s.min.denominator)},
                           FrameDuration{int64_t(s.max.numerator), int32_t(s.max.denominator)}});
            break;
        }
    }
    return out;
}

// The duration is value / timescale seconds, so 1 over 30 asks for 30 fps. The current parameters
// are read first, both to learn whether the interval can be set and to send the other fields back
// unchanged.
bool V4l2CameraInput::setFrameDuration(FrameDuration duration)
{
    if (fd_ < 0 || duration.value <= 0 || duration.timescale <= 0) return false;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_G_PARM, &parm) < 0 || !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return false;
    parm.parm.capture.timeperframe.numerator = uint32_t(duration.value);
    parm.parm.capture.timeperframe.denominator = uint32_t(duration.timescale);
    if (xioctl(fd_, VIDIOC_S_PARM, &parm) < 0) return false;
    // Remembered only after the driver accepted it, so reopen never replays a refused duration.
    frameDuration_ = duration;
    return true;
}

// The order is fixed: request buffers, map and queue each one, switch streaming on, create the
// stop event, then start the thread. If the input is already running, the new callbacks are
// dropped and the old ones stay in use.
bool V4l2CameraInput::startRunning(FrameCallback onFrame, ErrorCallback onError)
{
    if (running_) return true;
    // A delivery thread that ended by itself after an error is collected first.
    stopRunning();
    if (needsReopen_ && !reopen(nullptr)) return false;

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // errno is examined before releaseBuffers, whose own system calls could overwrite it.
    auto fail = [&] {
        if (errno == ENODEV || errno == EIO) needsReopen_ = true;
        releaseBuffers();
        return false;
    };
    // The driver may grant another count than kBufferCount. At least two are needed so that it can
    // fill one while the other is being converted.
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) return fail();
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) return fail();
        void* start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (start == MAP_FAILED) return fail();
        // Recorded before queuing, so a failing VIDIOC_QBUF still gets this mapping released. The
        // position in buffers_ equals the driver's buffer index, which deliveryLoop relies on.
        buffers_.push_back({start, buf.length});
        if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) return fail();
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail();
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        return fail();
    }
    // Set before the thread starts. Set afterwards, it could overwrite the false of a thread that
    // failed immediately.
    running_ = true;
    thread_ = std::thread([this, onFrame = std::move(onFrame), onError = std::move(onError)] {
        deliveryLoop(onFrame, onError);
    });
    return true;
}

// May be called repeatedly, and also after the thread ended by itself, since a finished thread
// stays joinable. It must not be called from the frame or error callback, because these run on the
// thread being joined.
void V4l2CameraInput::stopRunning()
{
    if (thread_.joinable()) {
        // A non-zero count makes the eventfd readable, which wakes the endless poll in
        // deliveryLoop.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
    if (!buffers_.empty() && fd_ >= 0) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming ends before the buffers are unmapped, so the driver is no longer filling them.
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    releaseBuffers();
    running_ = false;
}

// Mappings go first, because a driver may refuse to free buffers that are still mapped. A request
// for zero buffers then frees the driver's side.
void V4l2CameraInput::releaseBuffers()
{
    for (const auto& m : buffers_) ::munmap(m.start, m.length);
    if (!buffers_.empty() && fd_ >= 0) {
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_, VIDIOC_REQBUFS, &req);
    }
    buffers_.clear();
}

void V4l2CameraInput::deliveryLoop(FrameCallback onFrame, ErrorCallback onError)
{
    pthread_setname_np(pthread_self(), "camera.video");
    // Lives as long as the stream, so its decoder and scaler are reused from frame to frame. The
    // geometry cannot change meanwhile, as reopening happens only after this thread is joined.
    V4l2FrameConverter converter(pixelFormat_, width_, height_, bytesPerLine_, pool_);
    uint64_t badFrames = 0;
    // running_ is cleared before the callback, so isRunning() already answers false inside it.
    // needsReopen_ is a plain bool, read by startRunning only after the join.
    auto failWith = [&](int error) {
        if (error == ENODEV || error == EIO) needsReopen_ = true;
        running_ = false;
        if (onError) onError(errnoText(devnode_.c_str(), error));
    };
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failWith(errno);
            return;
        }
        // Stop is checked before frames, so a camera that always has one ready cannot delay it.
        if (fds[1].revents) return;

        // Drain everything that is ready and keep only the newest frame.
        std::optional<v4l2_buffer> newest;
        int error = 0;
        // With buffers 0, 1 and 2 ready, taking 1 sends 0 back and taking 2 sends 1 back. EAGAIN
        // then ends the loop with 2 in hand.
        for (;;) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
                if (errno != EAGAIN) error = errno;
                break;
            }
            if (buf.index >= buffers_.size()) continue;
            if (newest && xioctl(fd_, VIDIOC_QBUF, &*newest) < 0) error = errno;
            newest = buf;
            if (error) break;
        }
        // Without this, an error state with nothing to dequeue would make poll return at once
        // forever.
        if (error == 0 && !newest && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) error = EIO;
        if (error) {
            failWith(error);
            return;
        }
        if (!newest) continue;

        PixelBufferPtr pixels;
        std::optional<double> stamp;
        if (!(newest->flags & V4L2_BUF_FLAG_ERROR)) {
            const Mapping& m = buffers_[newest->index];
            // A zero bytesused is read as a full buffer, and a count beyond the mapping is cut to
            // its length.
            size_t used = newest->bytesused > 0 ? std::min<size_t>(newest->bytesused, m.length) : m.length;
            pixels = converter.convert(static_cast<const uint8_t*>(m.start), used);
            // Only monotonic stamps are passed on, as seconds: 2 s and 500000 us become 2.5. Other
            // clocks and an all-zero stamp leave it empty.
            bool monotonic = (newest->flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            if (monotonic && (newest->timestamp.tv_sec != 0 || newest->timestamp.tv_usec != 0))
                stamp = double(newest->timestamp.tv_sec) + double(newest->timestamp.tv_usec) * 1e-6;
        }
        // The pixels are already copied out, so the buffer returns to the driver before the
        // callback, however long that takes.
        if (xioctl(fd_, VIDIOC_QBUF, &*newest) < 0) {
            failWith(errno);
            return;
        }
        if (!pixels && !(newest->flags & V4L2_BUF_FLAG_ERROR)) {
            // Damaged frames are skipped; one line per stream says they happen.
            if (badFrames++ == 0) v4l2CameraInputLog().warning("Camera " + info_.localizedName + " sent an unusable frame — " + converter.lastError());
        }
        if (pixels && onFrame) onFrame(std::move(pixels), stamp);
    }
}

}  // namespace varn
