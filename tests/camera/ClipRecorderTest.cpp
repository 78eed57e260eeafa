/*
 * Records bench clips from synthetic frames and then reads the results back from disk: the movie
 * through FFmpeg and the sidecar as JSON. In most tests the recorder's writer runs on a
 * hand-driven queue, so starting, appending and stopping only take full effect when the test runs
 * that queue, and a test can decide what is still pending. Other tests record in a forked child
 * that is killed, to see what survives on disk, or on the recorder's own thread. The sidecar and
 * the movie are checked against each other throughout, since the frames one lists as written must
 * be those the other holds.
 */
#include "Varn/camera/ClipRecorder.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/WriteFailures.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

namespace varn {
namespace {

namespace fs = std::filesystem;

// The bytes depend only on position and seed, so frames are repeatable and differ from one seed to
// the next; a still picture would give the encoder almost nothing to write.
PixelBufferPtr makeFrame(int width, int height, int seed, uint32_t format = pixfmt::k420v)
{
    auto buf = PixelBufferPool::makeUnpooled(width, height, format);
    uint8_t* data = buf->mutableData();
    for (size_t i = 0; i < buf->byteCount(); ++i) data[i] = uint8_t((i * 7 + size_t(seed) * 13) & 0xff);
    return buf;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// `opened` stays false when the file cannot be read or does not hold exactly one stream, so a test
// should check it before trusting the other fields.
struct MovieInfo {
    bool opened = false;
    std::string codec;
    int width = 0;
    int height = 0;
    std::vector<double> times;  // presentation times in seconds, sorted
    int timescale = 0;
};

// Counts and times the packets without decoding them, which shows what the container holds.
// decodedFrames() below answers the stricter question of what can be played.
MovieInfo readMovie(const fs::path& path)
{
    MovieInfo info;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return info;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams == 1) {
        AVStream* st = ctx->streams[0];
        info.opened = true;
        info.codec = avcodec_get_name(st->codecpar->codec_id);
        info.width = st->codecpar->width;
        info.height = st->codecpar->height;
        info.timescale = st->time_base.den;
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(ctx, pkt) >= 0) {
            info.times.push_back(double(pkt->pts) * av_q2d(st->time_base));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        // Packets are stored in decoding order, which can differ from the order of display, so the
        // times are sorted before they are compared with the frames.
        std::sort(info.times.begin(), info.times.end());
    }
    avformat_close_input(&ctx);
    return info;
}

// The frames FFmpeg's decoder gets out of a movie, as a player would; -1 when the movie
// cannot be opened at all.
int decodedFrames(const fs::path& path)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
    // Stays -1 until a decoder is open, so a result of 0 means a movie that opens but yields no
    // picture.
    int frames = -1;
    AVCodecContext* decoder = nullptr;
    const int stream = avformat_find_stream_info(ctx, nullptr) >= 0
                           ? av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(ctx->streams[stream]->codecpar->codec_id) : nullptr;
    if (codec) decoder = avcodec_alloc_context3(codec);
    if (decoder && avcodec_parameters_to_context(decoder, ctx->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        frames = 0;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // One packet can release no frame or several, so this takes frames until the decoder asks
        // for more input or is at its end.
        const auto receive = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                ++frames;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(ctx, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) receive();
            av_packet_unref(packet);
        }
        // An empty packet tells the decoder that the stream is over. It then gives out the frames
        // it held back for reordering; without this the count would come out too low.
        avcodec_send_packet(decoder, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&ctx);
    return frames;
}

class ClipRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process ID and the test name keep tests that run at the same time out of each
        // other's folders.
        base = fs::temp_directory_path() / ("varn-clips-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
    }
    void TearDown() override { fs::remove_all(base); }

    // Overrides the folder, queue, clock and version and leaves the caller's other options, such
    // as caps and queue length, as they are.
    std::shared_ptr<ClipRecorder> makeRecorder(ClipRecorder::Options options = {})
    {
        options.baseDir = base;
        options.writerQueue = queue;
        options.clock = &clock;
        options.appVersion = "9.9";
        return ClipRecorder::create(std::move(options));
    }

    nlohmann::json sidecar(const std::string& folder)
    {
        return nlohmann::json::parse(readFile(fs::path(folder) / "clip.sidecar.json"));
    }

    fs::path base;
    // The second value is the wall time in seconds since 1970, from which the sidecar's start time
    // is derived. It is separate from the monotonic 5000 s that stamps frames and events.
    ManualClock clock{5000.0, 1.7e9};
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>();
};

TEST_F(ClipRecorderTest, WritesAMovieThatReadsBackWithTheSidecarTimes)
{
    auto recorder = makeRecorder();
    auto started = recorder->start("walk left", std::string("Test Camera"));
    ASSERT_TRUE(started.ok()) << started.error->description;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The space in the name has become a dash.
    EXPECT_EQ(fs::path(*started.path).filename().string().rfind("walk-left-", 0), 0u);

    std::vector<double> stamps;
    double tapTime = 0;
    for (int i = 0; i < 24; ++i) {
        double ts = clock.monotonicSec();
        stamps.push_back(ts);
        // The arrival time is 4 ms later than the capture stamp. The sidecar has to use the stamp,
        // and the exact comparison of frame times below would expose a mix-up.
        recorder->appendFrame(makeFrame(128, 96, i), ts, ts + 0.004);
        if (i == 3) {
            tapTime = clock.monotonicSec();
            recorder->recordEvent(ClipRecorderEvent::tap(0.25, 0.75));
        }
        if (i == 10) recorder->recordEvent(ClipRecorderEvent::marker(""));
        if (i == 20) recorder->recordEvent(ClipRecorderEvent::lockChanged(true));
        queue->runUntilIdle();
        clock.advance(1 / 30.0 + (i % 3) * 0.0013);  // a slightly uneven camera
    }
    recorder->stop();
    queue->runUntilIdle();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->takeStoppedReason());

    std::string text = readFile(fs::path(*started.path) / "clip.sidecar.json");
    // The raw text is compared because the order of the keys matters here, and a parsed
    // nlohmann::json object sorts its keys.
    EXPECT_EQ(text.rfind("{\"schemaVersion\":1,\"scenarioId\":\"walk left\",\"deviceName\":\"Test Camera\","
                         "\"appVersion\":\"9.9\",\"pixelFormat\":\"420v\",\"width\":128,\"height\":96,",
                         0),
              0u)
        << text;
    // The sidecar is written as a single line without a line break at the end.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["targetFPS"], 60);
    EXPECT_EQ(doc["startWallTime"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(doc["startCaptureTimestamp"].get<double>(), stamps[0]);
    EXPECT_FALSE(doc.contains("stoppedReason"));
    EXPECT_EQ(doc["droppedByWriterCount"], 0);
    ASSERT_EQ(doc["frames"].size(), stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(doc["frames"][i]["index"], int(i));
        EXPECT_EQ(doc["frames"][i]["t"].get<double>(), stamps[i] - stamps[0]);  // exact round trip
        EXPECT_EQ(doc["frames"][i]["status"], "written");
    }
    ASSERT_EQ(doc["events"].size(), 3u);
    // ordered_json keeps the keys in file order, which the plain parse above would lose.
    auto ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [key, value] : ordered["events"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "kind", "x", "y"}));
    // Event times count from the first frame's capture stamp, like frame times, so a tap can be
    // matched to the picture it was made on.
    EXPECT_EQ(doc["events"][0]["t"].get<double>(), tapTime - stamps[0]);
    EXPECT_EQ(doc["events"][1]["label"], "");
    EXPECT_EQ(doc["events"][2]["locked"], true);
    EXPECT_FALSE(doc["events"][2].contains("x"));

    MovieInfo movie = readMovie(fs::path(*started.path) / "clip.mov");
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.codec, "h264");
    EXPECT_EQ(movie.width, 128);
    EXPECT_EQ(movie.height, 96);
    // With 60000 ticks per second one tick is about 17 microseconds, which is the rounding allowed
    // in the comparison of times below.
    EXPECT_EQ(movie.timescale, 60000);
    ASSERT_EQ(movie.times.size(), stamps.size());
    double offset = movie.times[0];  // an edit list may shift the whole track
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_NEAR(movie.times[i] - offset, doc["frames"][i]["t"].get<double>(), 1.0 / 60000);
}

TEST_F(ClipRecorderTest, StopBeforeAnyFrameWritesAnEmptySidecarAndNoMovie)
{
    auto recorder = makeRecorder();
    auto started = recorder->start("idle", std::nullopt);
    ASSERT_TRUE(started.ok());
    recorder->recordEvent(ClipRecorderEvent::marker("M1"));  // before the set-up ran: still kept
    queue->runUntilIdle();
    clock.advance(2.0);
    recorder->recordEvent(ClipRecorderEvent::lockChanged(false));
    recorder->stop();
    recorder->stop();  // the second finds no clip
    queue->runUntilIdle();
    recorder->recordEvent(ClipRecorderEvent::marker("late"));
    queue->runUntilIdle();

    auto doc = sidecar(*started.path);
    EXPECT_FALSE(doc.contains("deviceName"));
    EXPECT_FALSE(doc.contains("startCaptureTimestamp"));
    EXPECT_FALSE(doc.contains("stoppedReason"));
    EXPECT_EQ(doc["pixelFormat"], "");
    EXPECT_EQ(doc["width"], 0);
    EXPECT_EQ(doc["height"], 0);
    EXPECT_TRUE(doc["frames"].empty());
    ASSERT_EQ(doc["events"].size(), 2u);
    // Without a first frame, events count from the start of the clip: the early marker is at 0,
    // the lock change at 2.0 after the clock moved by two seconds. The marker sent after the stop
    // is not listed.
    EXPECT_EQ(doc["events"][0]["t"], 0.0);
    EXPECT_EQ(doc["events"][1]["t"], 2.0);
    EXPECT_FALSE(fs::exists(fs::path(*started.path) / "clip.mov"));
}

TEST_F(ClipRecorderTest, CapsStopTheClipWithAReason)
{
    struct Case {
        const char* name;
        ClipRecorder::Options options;
        std::vector<double> times;
        size_t listed;
        std::string reason;
    };
    ClipRecorder::Options timeCap;
    timeCap.maxDurationSec = 120;
    ClipRecorder::Options sizeCap;
    sizeCap.maxBytes = 1;
    sizeCap.sizeCheckEveryFrames = 3;
    // Time is measured between frame stamps, as the test clock stands still: from 10, the frame at
    // 129.9 is 119.9 s in and kept, the one at 130 reaches 120 and ends the clip. The size is
    // looked at every third frame, so three frames get in although the limit is one byte, which
    // the text rounds to 0 GB.
    const Case cases[] = {
        {"time", timeCap, {10, 70, 129.9, 130, 131}, 3, "Bench clip stopped — reached the 2-minute cap"},
        {"size", sizeCap, {0, 0.1, 0.2, 0.3, 0.4}, 3, "Bench clip stopped — reached the 0 GB cap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = makeRecorder(c.options);
        auto started = recorder->start(c.name, std::nullopt);
        ASSERT_TRUE(started.ok());
        for (double t : c.times) {
            recorder->appendFrame(makeFrame(64, 48, int(t)), t, t);
            // The queue runs after each frame, so the clip is already over when the remaining
            // frames of the list are appended; they must not show up anywhere.
            queue->runUntilIdle();
        }
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->takeStoppedReason(), c.reason);
        // Taking the reason also clears it, so it is handed out once.
        EXPECT_FALSE(recorder->takeStoppedReason());
        recorder->stop();  // finds the clip already finished
        queue->runUntilIdle();
        auto doc = sidecar(*started.path);
        EXPECT_EQ(doc["stoppedReason"], c.reason);
        EXPECT_EQ(doc["frames"].size(), c.listed);
        EXPECT_EQ(readMovie(fs::path(*started.path) / "clip.mov").times.size(), c.listed);
    }
}

TEST_F(ClipRecorderTest, AFullWriterQueueCountsFramesAsDropped)
{
    ClipRecorder::Options options;
    options.maxQueuedFrames = 2;
    auto recorder = makeRecorder(options);
    auto started = recorder->start("burst", std::nullopt);
    ASSERT_TRUE(started.ok());
    // The queue does not run in between, so the first two frames fill it and the next three are
    // turned away at once.
    for (int i = 0; i < 5; ++i) recorder->appendFrame(makeFrame(64, 48, i), 1.0 + i / 30.0, 0);
    queue->runUntilIdle();
    // The writer caught up: there is room again.
    recorder->appendFrame(makeFrame(64, 48, 9), 2.0, 0);
    recorder->stop();
    queue->runUntilIdle();

    auto doc = sidecar(*started.path);
    EXPECT_EQ(doc["droppedByWriterCount"], 3);
    std::vector<std::string> statuses;
    for (size_t i = 0; i < doc["frames"].size(); ++i) {
        // Dropped frames keep their place and number in the list, so an index still tells which
        // captured frame is meant.
        EXPECT_EQ(doc["frames"][i]["index"], int(i));
        statuses.push_back(doc["frames"][i]["status"]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"written", "written", "droppedByWriter", "droppedByWriter",
                                                   "droppedByWriter", "written"}));
}

TEST_F(ClipRecorderTest, FramesTheEncoderCannotTakeAreDroppedAndTheClipGoesOn)
{
    auto recorder = makeRecorder();
    auto started = recorder->start("mixed", std::nullopt);
    recorder->appendFrame(makeFrame(64, 48, 0), 1.0, 0);
    // Presentation times have to rise from frame to frame, so a repeated stamp cannot go into the
    // movie.
    recorder->appendFrame(makeFrame(64, 48, 1), 1.0, 0);    // same time as the last one
    recorder->appendFrame(makeFrame(32, 32, 2), 1.1, 0);    // another camera's size
    recorder->appendFrame(makeFrame(64, 48, 3), 1.2, 0);
    recorder->stop();
    queue->runUntilIdle();
    auto doc = sidecar(*started.path);
    // Frames refused by the encoder share the counter with those turned away by a full queue. The
    // last frame matches the first in size and has a later time, so it is written: two in the
    // movie, two dropped.
    EXPECT_EQ(doc["droppedByWriterCount"], 2);
    EXPECT_EQ(doc["frames"][3]["status"], "written");
    EXPECT_EQ(readMovie(fs::path(*started.path) / "clip.mov").times.size(), 2u);
}

TEST_F(ClipRecorderTest, AnUnusableFirstFrameStopsTheClip)
{
    auto recorder = makeRecorder();
    auto started = recorder->start("odd", std::nullopt);
    // The encoder is set up from the first frame. When that one is refused there is nothing to
    // continue with, so the clip ends; a refused later frame is merely dropped.
    recorder->appendFrame(makeFrame(33, 21, 0, pixfmt::kBGRA), 1.0, 0);
    queue->runUntilIdle();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->takeStoppedReason(), "Bench clip stopped — writer rejected the video input");
    EXPECT_FALSE(fs::exists(fs::path(*started.path) / "clip.mov"));
    // The sidecar is still written, so the folder explains why it holds no movie.
    EXPECT_TRUE(fs::exists(fs::path(*started.path) / "clip.sidecar.json"));
}

TEST_F(ClipRecorderTest, EveryClipGetsItsOwnFolder)
{
    auto recorder = makeRecorder();
    auto first = recorder->start("same", std::nullopt);
    ASSERT_TRUE(first.ok());
    // The refused start must leave the running clip untouched, which the check of isRecording()
    // confirms.
    auto again = recorder->start("same", std::nullopt);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error->kind, ClipRecorderError::Kind::alreadyRecording);
    EXPECT_EQ(again.error->description, "A bench clip is already recording");
    EXPECT_TRUE(recorder->isRecording());

    // Stop and start within the same second: a second folder, and the new clip records.
    recorder->appendFrame(makeFrame(64, 48, 0), 1.0, 0);
    recorder->stop();
    // The first clip's frame and its ending are still waiting in the queue. When they run they
    // must finish their own clip and not stop the second, which is checked after the queue has
    // run.
    auto second = recorder->start("same", std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second.path, *first.path);
    // The test clock has not moved, so both names carry the same time and the second gets a number
    // to stay apart.
    EXPECT_EQ(*second.path, *first.path + "-2");
    queue->runUntilIdle();
    EXPECT_TRUE(recorder->isRecording());
    recorder->appendFrame(makeFrame(64, 48, 1), 5.0, 0);
    recorder->stop();
    queue->runUntilIdle();
    EXPECT_EQ(sidecar(*first.path)["frames"].size(), 1u);
    EXPECT_EQ(sidecar(*second.path)["frames"].size(), 1u);
}

TEST_F(ClipRecorderTest, StartFailsWhenTheFolderCannotBeMade)
{
    fs::create_directories(base.parent_path());
    // With a plain file at this path no folder can be created there, and the start has to report
    // that instead of throwing.
    std::ofstream(base) << "a file where the folder should be";
    auto recorder = makeRecorder();
    auto started = recorder->start("x", std::nullopt);
    EXPECT_FALSE(started.ok());
    EXPECT_EQ(started.error->kind, ClipRecorderError::Kind::platform);
    EXPECT_FALSE(recorder->isRecording());
    fs::remove(base);
}

// Folders an ordinary user cannot use: a clip folder below one they may not search fails the
// start with the reason; a clip whose folder turned read-only while recording keeps going
// and reports the sidecar it can no longer write once, for the operator window.
TEST_F(ClipRecorderTest, UnusableFoldersGiveReasonsNotAnAbort)
{
    fs::create_directories(base / "locked");
    ::chmod(base.c_str(), 0755);
    ::chmod((base / "locked").c_str(), 0);
    fs::create_directories(base / "own");
    test::handToUnprivilegedUser(base / "own");
    // Folder permissions do not hold back root, so the work runs as an ordinary user. The callback
    // hands back text only: one line for the refused start, one for the number of reports and one
    // for the first report. The checks follow afterwards on those lines.
    const std::string seen = test::asUnprivilegedUser([&] {
        WriteFailures failures;
        std::vector<std::string> reports;
        failures.addObserver([&](const WriteFailures::Failure& f) { reports.push_back(f.message); });
        auto make = [&](const fs::path& folder) {
            ClipRecorder::Options options;
            options.baseDir = folder;
            options.writerQueue = queue;
            options.clock = &clock;
            options.failures = &failures;
            return ClipRecorder::create(options);
        };
        const auto refused = make(base / "locked" / "BenchClips")->start("x", std::nullopt);
        std::string out = refused.ok() ? "started\n" : refused.error->description + "\n";
        auto recorder = make(base / "own");
        const auto started = recorder->start("x", std::nullopt);
        if (!started.ok()) return out + "no clip: " + started.error->description;
        // The set-up has to run while the folder is still writable. With mode 0500 existing files
        // can be reached, but no new one can be created, and the sidecar needs a temporary file.
        queue->runUntilIdle();
        ::chmod(started.path->c_str(), 0500);
        // Ninety frames make three seconds of frame time, and the stop writes the sidecar once
        // more. The number of reports must still be 1.
        for (int i = 0; i < 90; ++i) {
            recorder->appendFrame(makeFrame(64, 48, i), 10.0 + i / 30.0, 0);
            queue->runUntilIdle();
        }
        recorder->stop();
        queue->runUntilIdle();
        ::chmod(started.path->c_str(), 0700);
        out += std::to_string(reports.size()) + "\n";
        return out + (reports.empty() ? std::string() : reports.front());
    });
    ::chmod((base / "locked").c_str(), 0700);
    // The mode was restored just before, since TearDown could not look into the locked folder as
    // an ordinary user.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(seen);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }();
    ASSERT_EQ(lines.size(), 3u) << seen;
    EXPECT_EQ(lines[0], "cannot use folder " + (base / "locked" / "BenchClips").string() + ": Permission denied");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2].rfind("Bench clip sidecar not written — cannot create a temporary file for ", 0), 0u) << lines[2];
}

TEST_F(ClipRecorderTest, ARecorderReleasedMidClipCompletesTheClip)
{
    auto recorder = makeRecorder();
    auto started = recorder->start("quit", std::nullopt);
    for (int i = 0; i < 3; ++i) recorder->appendFrame(makeFrame(64, 48, i), 1.0 + i / 30.0, 0);
    queue->runUntilIdle();
    // Neither a stop nor a run of the queue follows, so the release itself has to finish the movie
    // and the sidecar before it returns.
    recorder.reset();
    EXPECT_EQ(sidecar(*started.path)["frames"].size(), 3u);
    EXPECT_EQ(readMovie(fs::path(*started.path) / "clip.mov").times.size(), 3u);
}

// A clip recorded in a child process that dies before the clip is finished: killed
// (SIGKILL) after `frames` frames at 30 fps, or, with a file-size limit, stopped by its
// writes failing (a full disk) and then killed. Returns the clip folder and how the child
// ended.
struct ChildClip {
    fs::path folder;
    int signal = 0;
    bool stillRecording = false;  // when it was killed
};

// Forks, records in the child and learns the outcome through a pipe, because the child's memory is
// a copy: its recorder, queue and clock leave those of the parent untouched. The child sends the
// clip folder and whether it was still recording, then kills itself, so no destructor can finish
// the clip. An empty folder in the result means that the child could not start or report.
ChildClip recordInChild(const std::function<std::shared_ptr<ClipRecorder>()>& make, ManualTaskQueue& queue,
                        ManualClock& clock, int frames, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t pid = ::fork();
    // The child leaves through _exit or the signal and never returns to the test framework.
    // Otherwise it would go on running tests and its TearDown would delete the folder the parent
    // is about to read.
    if (pid == 0) {
        ::close(channel[0]);
        if (fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail, as on a full disk
            // The limit applies to each file the child writes, and being set here it does not
            // affect the parent.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        auto recorder = make();
        auto started = recorder->start("crash", std::nullopt);
        if (!started.ok()) ::_exit(3);
        // With a file-size limit the recorder ends the clip by itself, so `frames` is then only an
        // upper bound.
        for (int i = 0; i < frames && recorder->isRecording(); ++i) {
            const double ts = clock.monotonicSec();
            recorder->appendFrame(makeFrame(320, 240, i), ts, ts);
            // Runs of 45 frames or fewer never get this marker; the checks on the sidecar's events
            // depend on that.
            if (i == 45) recorder->recordEvent(ClipRecorderEvent::marker("before the crash"));
            queue.runUntilIdle();
            clock.advance(1 / 30.0);
        }
        // The report has to be sent before the kill. It is the folder, a line break, and 1 or 0
        // for still recording.
        const std::string report = *started.path + "\n" + (recorder->isRecording() ? "1" : "0");
        [[maybe_unused]] const ssize_t n = ::write(channel[1], report.data(), report.size());
        ::close(channel[1]);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    // The parent has closed its own write end, so the read returns 0 once the child is gone. With
    // that end open the loop would wait forever.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildClip clip;
    // Without a line break no report arrived, for example after exit code 3, and the fields keep
    // their defaults.
    const size_t newline = report.find('\n');
    if (newline != std::string::npos) {
        clip.folder = report.substr(0, newline);
        clip.stillRecording = report.substr(newline + 1) == "1";
    }
    clip.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return clip;
}

// The sidecar's frames that the movie holds.
int writtenFrames(const nlohmann::json& doc)
{
    int written = 0;
    // Each comparison adds 0 or 1, so dropped frames in the list are not counted.
    for (const auto& frame : doc["frames"]) written += frame["status"] == "written";
    return written;
}

TEST_F(ClipRecorderTest, AClipKilledEarlyOrMidwayPlaysUpToTheKillAndIsFlaggedOnce)
{
    struct Case {
        const char* name;
        int frames;  // at 30 fps before the kill
        int lostAtMost;  // the encoder's frames in flight and the fragment under way
    };
    // The bounds ask for at least 30 - 29 = 1 decoded frame in the first case and 150 - 60 = 90 in
    // the second.
    const Case cases[] = {
        {"in its first second", 30, 29},
        {"after five seconds", 150, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildClip clip = recordInChild([&] { return makeRecorder(); }, *queue, clock, c.frames);
        ASSERT_EQ(clip.signal, SIGKILL);
        ASSERT_FALSE(clip.folder.empty());
        EXPECT_TRUE(clip.stillRecording);

        // The movie plays up to the kill: the first frame out of the encoder went to disk at
        // once, then a fragment every second; what the encoder still held is lost.
        const int decoded = decodedFrames(clip.folder / "clip.mov");
        RecordProperty(std::string("decodedFramesAfterKill") + std::to_string(c.frames), decoded);
        EXPECT_GE(decoded, std::max(1, c.frames - c.lostAtMost)) << "decoded " << decoded << " of " << c.frames;
        EXPECT_LE(decoded, c.frames);

        // The sidecar is there, says the clip did not finish, lists the frames the movie holds
        // and the marker set before the kill.
        const auto doc = sidecar(clip.folder.string());
        EXPECT_EQ(doc["stoppedReason"], ClipRecorder::kUnfinishedReason);
        EXPECT_EQ(doc["width"], 320);
        // Sidecar and movie must agree exactly even after a kill; a sidecar that ran ahead would
        // list frames nobody can see.
        EXPECT_EQ(writtenFrames(doc), decoded);
        ASSERT_EQ(doc["events"].size(), c.frames > 45 ? 1u : 0u);
        if (c.frames > 45) {
            EXPECT_EQ(doc["events"][0]["label"], "before the crash");
        }

        // The next start points the clip out once and keeps it.
        EXPECT_TRUE(fs::exists(clip.folder / ClipRecorder::kRecordingMarker));
        // The recording marker left behind by the dead child identifies the clip. Flagging adds
        // the unfinished marker, so the second call returns nothing.
        EXPECT_EQ(ClipRecorder::flagUnfinishedClips(base), std::vector<fs::path>{clip.folder});
        EXPECT_TRUE(fs::exists(clip.folder / ClipRecorder::kUnfinishedMarker));
        EXPECT_TRUE(ClipRecorder::flagUnfinishedClips(base).empty());
        // Flagging may not alter the movie, so the same number of frames is decoded as before.
        EXPECT_EQ(decodedFrames(clip.folder / "clip.mov"), decoded);
        // The child advanced only its copy of the clock, so the next case starts at the same time
        // again; it gets an empty folder to do so.
        fs::remove_all(base);
    }
}

TEST_F(ClipRecorderTest, AFullDiskStopsTheClipWithAReasonAndWhatWasWrittenPlays)
{
    // Up to 3000 frames, or 100 s of video, are offered against a limit of 256 KiB per file.
    // Reaching that limit is what should end the clip, and stillRecording below tells whether it
    // did.
    const ChildClip clip = recordInChild([&] { return makeRecorder(); }, *queue, clock, 3000, 256 * 1024);
    ASSERT_EQ(clip.signal, SIGKILL);
    ASSERT_FALSE(clip.folder.empty());
    EXPECT_FALSE(clip.stillRecording) << "the file-size limit was never reached";

    const auto doc = sidecar(clip.folder.string());
    EXPECT_EQ(doc["stoppedReason"].get<std::string>().rfind("Bench clip stopped — write error", 0), 0u)
        << doc["stoppedReason"];
    // Data written before the failed write must stay playable, so at least one frame has to
    // decode.
    const int decoded = decodedFrames(clip.folder / "clip.mov");
    RecordProperty("decodedFramesAfterFullDisk", decoded);
    EXPECT_GT(decoded, 0);
    // The recorder stopped the clip itself: it is finished, not one to flag.
    EXPECT_FALSE(fs::exists(clip.folder / ClipRecorder::kRecordingMarker));
    EXPECT_TRUE(ClipRecorder::flagUnfinishedClips(base).empty());
}

TEST_F(ClipRecorderTest, TheSidecarIsCurrentWhileRecordingAndALiveClipIsNotFlagged)
{
    ClipRecorder::Options options;
    options.sidecarIntervalSec = 1;
    auto recorder = makeRecorder(options);
    auto started = recorder->start("live", std::nullopt);
    ASSERT_TRUE(started.ok());
    queue->runUntilIdle();
    const fs::path folder = *started.path;
    // The sidecar exists before the first frame and already carries the unfinished reason. It is
    // removed only by a proper end, so a crash at any point leaves the right text without further
    // writing.
    EXPECT_EQ(sidecar(folder.string())["stoppedReason"], ClipRecorder::kUnfinishedReason);

    // 45 frames cover one and a half seconds of frame time, enough to pass the one-second interval
    // once.
    for (int i = 0; i < 45; ++i) {
        recorder->appendFrame(makeFrame(64, 48, i), 10.0 + i / 30.0, 0);
        queue->runUntilIdle();
    }
    // Rewritten with the first frame out of the encoder and at one second of frame time: it
    // lists the frames the movie holds, not those the encoder still has.
    auto doc = sidecar(folder.string());
    const int inMovie = decodedFrames(folder / "clip.mov");
    EXPECT_GT(inMovie, 0);
    // Fewer than 45 must be readable at this point, or the comparison with the sidecar would not
    // show how frames still in the encoder are treated.
    EXPECT_LT(inMovie, 45);
    EXPECT_EQ(int(doc["frames"].size()), inMovie);
    EXPECT_EQ(writtenFrames(doc), inMovie);
    // An event brings the sidecar up to date without a new frame, so a marker is on disk soon
    // after it is set.
    recorder->recordEvent(ClipRecorderEvent::marker("M1"));
    queue->runUntilIdle();
    doc = sidecar(folder.string());
    ASSERT_EQ(doc["events"].size(), 1u);
    EXPECT_EQ(int(doc["frames"].size()), decodedFrames(folder / "clip.mov"));

    // A recorder holds its clip: a start elsewhere meanwhile does not take it for a leftover.
    EXPECT_TRUE(ClipRecorder::flagUnfinishedClips(base).empty());
    EXPECT_TRUE(fs::exists(folder / ClipRecorder::kRecordingMarker));

    recorder->stop();
    queue->runUntilIdle();
    doc = sidecar(folder.string());
    EXPECT_FALSE(doc.contains("stoppedReason"));
    // The stop empties the encoder, so the frames it still held join the movie and the list, and
    // both reach 45.
    EXPECT_EQ(doc["frames"].size(), 45u);
    EXPECT_FALSE(fs::exists(folder / ClipRecorder::kRecordingMarker));
    EXPECT_TRUE(ClipRecorder::flagUnfinishedClips(base).empty());
    EXPECT_EQ(decodedFrames(folder / "clip.mov"), 45);
}

TEST(ClipRecorderNames, ScenarioIdsAreMadeSafeForAFolderName)
{
    struct Case {
        std::string in, out;
    };
    // Characters outside letters, digits, dot, dash and underscore become dashes, and a leading
    // dot becomes an underscore: "../../etc" turns into "..-..-etc" and then "_.-..-etc".
    // Replacement goes byte by byte, so the two-byte letter at the end gives two dashes. Names
    // that are empty or only "." or ".." become "clip", and long ones are cut to 64 characters.
    const Case cases[] = {
        {"walk-left_2.v1", "walk-left_2.v1"}, {"../../etc", "_.-..-etc"}, {"a/b\\c d", "a-b-c-d"},
        {"", "clip"}, {".", "clip"}, {"..", "clip"}, {".hidden", "_hidden"}, {std::string(80, 'x'), std::string(64, 'x')},
        {"caf\xc3\xa9", "caf--"},
    };
    for (const Case& c : cases) EXPECT_EQ(ClipRecorder::sanitizeScenarioId(c.in), c.out) << c.in;
}

TEST(ClipRecorderNames, PixelFormatText)
{
    EXPECT_EQ(pixfmt::toText(pixfmt::k420v), "420v");
    EXPECT_EQ(pixfmt::toText(0x34323076u), "420v");
    // The first byte, 0x80, is not a printable character, so the whole code is shown as a decimal
    // number instead of text.
    EXPECT_EQ(pixfmt::toText(0x80323076u), std::to_string(0x80323076u));
}

TEST(ClipRecorderThreads, RecordsOnItsOwnWriterQueue)
{
    fs::path base = fs::temp_directory_path() / ("varn-clips-thread-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // No writer queue is given, so the recorder uses one of its own and the work really runs
    // beside the test.
    ClipRecorder::Options options;
    options.baseDir = base;
    auto recorder = ClipRecorder::create(options);
    auto started = recorder->start("threaded", std::nullopt);
    ASSERT_TRUE(started.ok());
    for (int i = 0; i < 10; ++i) recorder->appendFrame(makeFrame(64, 48, i), 3.0 + i / 30.0, 0);
    recorder->stop();
    // Takes the place of running the queue by hand: the files may be read only after the posted
    // work is done.
    recorder->waitUntilIdle();
    auto doc = nlohmann::json::parse(readFile(fs::path(*started.path) / "clip.sidecar.json"));
    EXPECT_EQ(doc["frames"].size() , 10u);
    // How many frames are dropped depends on how fast the writer gets on, so the movie is compared
    // with the sidecar's own count. All ten are listed either way.
    EXPECT_EQ(readMovie(fs::path(*started.path) / "clip.mov").times.size(),
              size_t(10 - doc["droppedByWriterCount"].get<int>()));
    fs::remove_all(base);
}

}  // namespace
}  // namespace varn
