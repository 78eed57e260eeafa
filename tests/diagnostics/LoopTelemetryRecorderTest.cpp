/*
 * Checks the recorder that writes control loop rows to a CSV trace. Calls to start, append and
 * stop post work to a writer queue, so the recorder's state and the file change when that queue
 * runs, in call order. The fixture's manual queue lets a test look at the moment between posting
 * and running, and one case repeats the order check on a real queue. Expected text is built with
 * the row type's own header and line functions, so the cases check which rows arrive and not how a
 * row is formatted.
 */
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"

#include "TempFolder.hpp"
#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "VarnDiagnosticsCore/TraceFileNaming.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace varn {
namespace {

using testing::TempFolder;

// Rows differ in their time alone, which is enough to tell in the file which of them were written.
TelemetryTraceRow row(double t)
{
    TelemetryTraceRow r;
    r.t = t;
    r.locked = 1;
    r.pixAgeMs = 33.333;
    return r;
}

std::string line(const TelemetryTraceRow& r)
{
    std::string text;
    r.appendCsvLine(text);
    return text;
}

class LoopTelemetryRecorderTest : public ::testing::Test {
protected:
    // The cap is a parameter so that a test can reach it with a few rows; otherwise the recorder's
    // own default applies.
    std::shared_ptr<LoopTelemetryRecorder> make(uint64_t capBytes = LoopTelemetryRecorder::kCapBytes)
    {
        LoopTelemetryRecorder::Options options;
        options.writerQueue = queue;
        options.clock = &clock;
        options.capBytes = capBytes;
        return LoopTelemetryRecorder::create(options);
    }

    TempFolder temp;
    ManualClock clock{100.0, 1709622489.0};
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>(&clock);
    const std::string header{TelemetryTraceRow::headerLine()};
};

TEST_F(LoopTelemetryRecorderTest, WritesHeaderAndRowsUntilStopped)
{
    auto recorder = make();
    // The traces folder does not exist yet, so start has to make it.
    const auto path = temp.path() / "traces" / "operator-trace-20240305-070809.csv";
    recorder->append({row(0)});  // before start: dropped
    recorder->start(path);
    EXPECT_FALSE(recorder->isRecording());  // the work runs on the writer queue
    queue->runUntilIdle();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->bytesWritten(), header.size());

    recorder->append({row(1), row(2)});
    recorder->append({});
    EXPECT_EQ(queue->pendingCount(), 1u);  // the empty batch posts nothing
    recorder->append({row(3)});
    // The stop waits in the queue behind rows 1 to 3, so these are still written although nothing
    // has run yet.
    recorder->stop();
    recorder->append({row(4)});  // after stop: dropped
    queue->runUntilIdle();

    EXPECT_FALSE(recorder->isRecording());
    const std::string expected = header + line(row(1)) + line(row(2)) + line(row(3));
    EXPECT_EQ(testing::readFile(path), expected);
    // The count includes the header and stays readable after the stop.
    EXPECT_EQ(recorder->bytesWritten(), expected.size());
}

TEST_F(LoopTelemetryRecorderTest, StopsAfterTheBatchThatPassesTheCap)
{
    // Rows 1 to 3 have times of one digit and so the same length. That lets the cap be set to
    // exactly the header and two rows.
    const size_t rowBytes = line(row(1)).size();
    auto recorder = make(header.size() + 2 * rowBytes);
    const auto path = temp.path() / "operator-trace-x.csv";
    recorder->start(path);
    recorder->append({row(1), row(2)});  // exactly at the cap: still recording
    queue->runUntilIdle();
    EXPECT_TRUE(recorder->isRecording());

    // The size is compared after a batch is written, and reaching the cap is not yet passing it.
    // The file therefore ends one row above the cap, with no batch cut in half, and row 4 finds
    // the trace closed.
    recorder->append({row(3)});  // passes the cap: written, then the trace ends
    recorder->append({row(4)});
    queue->runUntilIdle();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(testing::readFile(path), header + line(row(1)) + line(row(2)) + line(row(3)));
}

TEST_F(LoopTelemetryRecorderTest, NeverOverwritesAnExistingTrace)
{
    auto recorder = make();
    // The helper fills the file with five x characters, so an overwrite or an append would show in
    // its content.
    const auto taken = temp.makeFile("operator-trace-20240305-070809.csv", 5, 1000);
    recorder->start(taken);
    queue->runUntilIdle();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(testing::readFile(taken), "xxxxx");
    EXPECT_EQ(testing::readFile(temp.path() / "operator-trace-20240305-070809-2.csv"), header);

    // A new start while recording closes the current file first.
    recorder->start(taken);
    queue->runUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "operator-trace-20240305-070809-3.csv"));

    // A folder that cannot be made leaves the recorder stopped.
    temp.makeFile("blocker", 1, 1000);
    // A plain file stands where the folder should be, so the folder cannot be made.
    recorder->start(temp.path() / "blocker" / "operator-trace-1.csv");
    queue->runUntilIdle();
    EXPECT_FALSE(recorder->isRecording());
}

// The path asked for may be taken; whoever armed the trace reads the one actually written.
TEST_F(LoopTelemetryRecorderTest, TracePathIsTheFileActuallyWritten)
{
    auto recorder = make();
    EXPECT_FALSE(recorder->tracePath());
    const auto taken = temp.makeFile("operator-trace-20240305-070809.csv", 5, 1000);
    const auto written = temp.path() / "operator-trace-20240305-070809-2.csv";
    recorder->start(taken);
    queue->runUntilIdle();
    EXPECT_EQ(recorder->tracePath(), written);
    recorder->stop();
    queue->runUntilIdle();
    EXPECT_EQ(recorder->tracePath(), written);  // still where the last trace went

    const auto fresh = temp.path() / "operator-trace-20240305-070810.csv";
    recorder->start(fresh);
    queue->runUntilIdle();
    EXPECT_EQ(recorder->tracePath(), fresh);

    temp.makeFile("blocker", 1, 1000);
    recorder->start(temp.path() / "blocker" / "operator-trace-1.csv");
    queue->runUntilIdle();
    EXPECT_FALSE(recorder->isRecording());
    // A failed start clears the path, unlike a stop, so the path of the earlier trace cannot be
    // taken for this one.
    EXPECT_FALSE(recorder->tracePath());
}

TEST_F(LoopTelemetryRecorderTest, StartPrunesOlderTracesOnly)
{
    // Modification times rise with the number, so 100 to 104 are the five oldest of the 25 and
    // have to go. The new trace comes on top of the 20 that are kept.
    for (int i = 0; i < 25; ++i) temp.makeFile("operator-trace-old-" + std::to_string(100 + i) + ".csv", 10, 1000 + i);
    temp.makeFile("operator-trace-keep.txt", 10, 1);
    temp.makeFile("notes.csv", 10, 1);

    auto recorder = make();
    recorder->start(temp.path() / "operator-trace-new.csv");
    queue->runUntilIdle();

    const auto names = temp.names();
    EXPECT_EQ(names.size(), 23u);  // newest 20 old traces + the new one + two other files
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::count(names.begin(), names.end(), "operator-trace-old-" + std::to_string(100 + i) + ".csv"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "operator-trace-new.csv"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "operator-trace-keep.txt"), 1);
}

TEST_F(LoopTelemetryRecorderTest, LatestAndNewTracePaths)
{
    EXPECT_FALSE(LoopTelemetryRecorder::latestTracePath(temp.path()).has_value());
    EXPECT_FALSE(LoopTelemetryRecorder::latestTracePath(temp.path() / "missing").has_value());
    // The newest matching file wins by modification time, not by name: operator-trace.csv at 3000
    // beats the one at 2000. The .csv.gz file is newer still but does not have the ending of a
    // trace.
    temp.makeFile("operator-trace-a.csv", 1, 2000);
    temp.makeFile("operator-trace.csv", 1, 3000);
    temp.makeFile("operator-trace-z.csv.gz", 1, 4000);
    EXPECT_EQ(LoopTelemetryRecorder::latestTracePath(temp.path()), temp.path() / "operator-trace.csv");

    const double date = 1709622489.0;
    // Names use local time, so the expected one is computed with the offset in force on that date,
    // and the test holds in any time zone.
    const std::string name = TraceFileNaming::fileName(date, diagnostics::localUtcOffsetSec(date));
    EXPECT_EQ(LoopTelemetryRecorder::newTracePath(date, temp.path()), temp.path() / name);
    temp.makeFile(name, 1, 1);
    // Cuts off the four characters of ".csv" to put the number in front of the ending.
    EXPECT_EQ(LoopTelemetryRecorder::newTracePath(date, temp.path()).filename(),
              name.substr(0, name.size() - 4) + "-2.csv");
    EXPECT_TRUE(LoopTelemetryRecorder::tracePathPattern().ends_with("/Kelvo/operator-trace-YYYYMMDD-HHMMSS.csv"));
}

TEST(LoopTelemetryRecorderThreadTest, RealWriterQueueKeepsCallOrder)
{
    TempFolder temp;
    auto queue = std::make_shared<SerialQueue>("operator.telemetry.writer");
    LoopTelemetryRecorder::Options options;
    options.writerQueue = queue;
    auto recorder = LoopTelemetryRecorder::create(options);
    const auto path = temp.path() / "operator-trace-real.csv";
    recorder->start(path);
    std::string expected(TelemetryTraceRow::headerLine());
    for (int i = 0; i < 12; ++i) {
        recorder->append({row(i), row(i + 0.5)});
        expected += line(row(i)) + line(row(i + 0.5));
    }
    recorder->stop();
    // An empty task run synchronously returns after the work queued before it, so the state and
    // the file can then be read without a race.
    queue->sync([] {});
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(testing::readFile(path), expected);
}

}  // namespace
}  // namespace varn

namespace varn {
namespace {

using testing::TempFolder;

// Why a trace is not recording: its start is counted and reported once handled, and a failed
// start or write leaves a reason.
TEST(LoopTelemetryRecorderStatusTest, ReportsAFailedStartAndAFailedWrite)
{
    TempFolder temp;
    ManualClock clock{100.0, 1709622489.0};
    auto queue = std::make_shared<ManualTaskQueue>(&clock);
    LoopTelemetryRecorder::Options options;
    options.writerQueue = queue;
    options.clock = &clock;
    auto recorder = LoopTelemetryRecorder::create(options);

    std::ofstream(temp.path() / "blocked") << "a file, not a folder";
    // The call returns the number of this start at once. Until the handled number has caught up
    // with it, the status does not yet speak for this request.
    EXPECT_EQ(recorder->start(temp.path() / "blocked" / "operator-trace-20240305-070809.csv"), 1u);
    EXPECT_EQ(recorder->status().handledStart, 0u);
    queue->runUntilIdle();
    auto status = recorder->status();
    EXPECT_EQ(status.requestedStarts, 1u);
    EXPECT_EQ(status.handledStart, 1u);
    EXPECT_FALSE(status.recording);
    EXPECT_FALSE(status.path);
    ASSERT_TRUE(status.failure);
    EXPECT_NE(status.failure->find("cannot create"), std::string::npos) << *status.failure;

    // A file that may not grow: the write fails (EFBIG instead of the signal).
    const auto path = temp.path() / "operator-trace-20240305-070810.csv";
    recorder->start(path);
    queue->runUntilIdle();
    ASSERT_TRUE(recorder->isRecording());
    // A start that succeeds clears the reason left by the failed one.
    EXPECT_FALSE(recorder->status().failure);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit tight = old;
    tight.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    // The rows have to take more than 4096 bytes together, about 20 bytes a row, for the write to
    // hit the limit.
    std::vector<TelemetryTraceRow> rows(200);
    recorder->append(rows);
    queue->runUntilIdle();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal handler belong to the whole process, so both are put back before the
    // assertions, which may leave the test early.
    std::signal(SIGXFSZ, oldHandler);
    status = recorder->status();
    EXPECT_FALSE(status.recording);
    // Keeps a failed write apart from the ordinary end of a trace at its cap; both stop the
    // recording.
    EXPECT_FALSE(status.reachedCap);
    ASSERT_TRUE(status.failure);
    EXPECT_NE(status.failure->find("write failed"), std::string::npos) << *status.failure;
    EXPECT_EQ(status.path, path);  // still tells where it went
}

}  // namespace
}  // namespace varn
