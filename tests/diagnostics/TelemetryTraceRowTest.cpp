/*
 * Checks the CSV text of telemetry trace rows, both the header and one data line. The header test
 * pins the column count and a few positions. The line test fills some fields, checks single
 * columns after splitting at commas, and then compares the whole line with what snprintf prints
 * from the format below. Column order is repeated in the header, the format and the snprintf
 * arguments, so a new or moved column must change in all of them together.
 */
#include "VarnDiagnosticsCore/TelemetryTraceRow.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <sstream>

namespace varn {
namespace {

// The row format the trace files have always used.
constexpr const char* kRowFormat =
    "%.4f,%.4f,%d,%d,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%.4f,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%d,"
    "%.4f,%.4f,%d,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%.4f,%d,%d,%.4f,%.4f,%.4f,%.4f,%d,%d,%.4f,%d,%.4f,%d,%.4f,%.2f,"
    "%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n";

// Empty fields in the middle are kept, but an empty last one is not: "a,,b" gives three parts and
// "a,b," gives two.
std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> parts;
    std::stringstream stream{std::string(line)};
    for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
    return parts;
}

TEST(TelemetryTraceRowTest, HeaderHasTheFiftySevenColumns)
{
    const auto header = TelemetryTraceRow::headerLine();
    ASSERT_TRUE(header.ends_with("\n"));
    // The newline is cut off first, or the last column would read "visDelayMs" plus a line break.
    const auto columns = split(header.substr(0, header.size() - 1));
    ASSERT_EQ(columns.size(), 57u);
    EXPECT_EQ(columns.front(), "t");
    EXPECT_EQ(columns[7], "cmdStepsPerSec");
    EXPECT_EQ(columns[31], "smMeasurementRejectCount");
    EXPECT_EQ(columns[49], "pixAgeMs");
    EXPECT_EQ(columns.back(), "visDelayMs");
}

TEST(TelemetryTraceRowTest, LineMatchesTheCFormatInAnyLocale)
{
    TelemetryTraceRow row;
    row.t = 12.345678;
    row.dt = 1.0 / 60;
    row.physical = 1;
    row.locked = 0;
    row.rawErrorX = -0.00004;  // prints as -0.0000, as printf does
    row.cmdStepsPerSec = -1234;
    // Rounds up to "360.0000" at four decimals; the text is not wrapped back to zero.
    row.rigPanAngleDeg = 359.99995;
    row.smMeasurementRejectCount = 17;
    row.tiltReframeVel = 2.5;
    row.pixAgeMs = 33.456;
    row.capMs = -1;
    row.visDelayMs = 85.125;  // exact binary tie: same rounding as printf

    std::string line;
    row.appendCsvLine(line);

    const std::vector<std::string> fields = split(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 57u);
    EXPECT_EQ(fields[0], "12.3457");
    EXPECT_EQ(fields[2], "1");
    EXPECT_EQ(fields[4], "-0.0000");
    EXPECT_EQ(fields[7], "-1234");
    EXPECT_EQ(fields[8], "360.0000");
    EXPECT_EQ(fields[31], "17");
    EXPECT_EQ(fields[48], "2.5000");
    EXPECT_EQ(fields[49], "33.46");
    EXPECT_EQ(fields[50], "-1.00");

    char expected[2048];
    // This runs before the locale is changed, because snprintf follows the numeric locale and
    // would otherwise print decimal commas. Flags and counters are cast since %d reads an int from
    // the variable arguments.
    std::snprintf(expected, sizeof expected, kRowFormat, row.t, row.dt, int(row.physical), int(row.locked),
                  row.rawErrorX, row.fedErrorX, row.panVelDegPerSec, int(row.cmdStepsPerSec), row.rigPanAngleDeg,
                  row.subjSpeedDegPerSec, row.vMax, row.aMax, int(row.atLimit), int(row.watchdog), row.linkHz,
                  row.ffGain, row.ffGate, row.ffRelease, row.ffSmoothing, row.deadband, row.posCutoff,
                  int(row.estOn), row.estAccel, row.estVel, int(row.smoothOn), row.smVelHat, row.smHoldFactor,
                  int(row.smMoveLatched), row.smCruiseVelHat, row.smCruiseEffect, row.smLead,
                  int(row.smMeasurementRejectCount), row.hfovDeg, row.tiltVelDegPerSec, row.rigTiltAngleDeg,
                  row.fedCenterY, int(row.headPresent), int(row.tiltRecoveryOn), row.tiltRecoveryCmd, row.tiltBias,
                  row.tpVelHat, row.tpHoldFactor, int(row.tpMoveLatched), int(row.tpMeasRejects), row.tpEffTarget,
                  int(row.tiltCloseHold), row.tiltCloseAuthority, int(row.tiltReframeOn), row.tiltReframeVel,
                  row.pixAgeMs, row.capMs, row.visQueueMs, row.visTrackMs, row.visDetectMs, row.handoffMs,
                  row.detAgeMs, row.visDelayMs);
    EXPECT_EQ(line, expected);

    // A comma-decimal locale, where one is installed, must not change the text.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        std::string again;
        row.appendCsvLine(again);
        // The locale belongs to the whole process, so it is put back before the check and before
        // later tests run.
        std::setlocale(LC_NUMERIC, "C");
        EXPECT_EQ(again, line);
    }
}

}  // namespace
}  // namespace varn
