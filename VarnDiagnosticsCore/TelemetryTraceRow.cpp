/*
 * Turns one trace row into CSV text without consulting the locale, so a decimal comma can never
 * split a cell in two. appendCsvLine walks the fields in a fixed order, passing doubles to
 * appendFixed and counts and flags to appendInt, while headerLine supplies the names in the same
 * order. Columns are matched by position alone, so the two functions must change together.
 */
#include "VarnDiagnosticsCore/TelemetryTraceRow.hpp"

#include <charconv>

namespace varn {

namespace {

// Fixed notation as "%.Nf" writes it in the C locale, without reading the locale.
void appendFixed(std::string& out, double value, int decimals)
{
    // The largest double has 309 integer digits; with sign, point and four decimals that is 315
    // characters, so the conversion cannot run out of room at the precisions used here.
    char buffer[400];  // enough for the widest double in fixed notation
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the text ends at result.ptr. A NaN or infinity
    // arrives as a word such as "nan" or "inf", not as digits.
    out.append(buffer, result.ptr);
}

void appendInt(std::string& out, int64_t value)
{
    // The longest int64_t, the minimum value, takes 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

std::string_view TelemetryTraceRow::headerLine()
{
    // Nothing ties this literal to appendCsvLine at compile time. A new column needs its name
    // here, its field, its append call at the same position and a higher kColumnCount; otherwise
    // the values after it sit under the wrong names. The view stays valid for the whole run
    // because a literal has static storage.
    return "t,dt,physical,locked,rawErrorX,fedErrorX,panVelDegPerSec,cmdStepsPerSec,rigPanAngleDeg,subjSpeedDegPerSec,vMax,aMax,atLimit,watchdog,linkHz,ffGain,ffGate,ffRelease,ffSmoothing,deadband,posCutoff,estOn,estAccel,estVel,smoothOn,smVelHat,smHoldFactor,smMoveLatched,smCruiseVelHat,smCruiseEffect,smLead,smMeasurementRejectCount,hfovDeg,tiltVelDegPerSec,rigTiltAngleDeg,fedCenterY,headPresent,tiltRecoveryOn,tiltRecoveryCmd,tiltBias,tpVelHat,tpHoldFactor,tpMoveLatched,tpMeasRejects,tpEffTarget,tiltCloseHold,tiltCloseAuthority,tiltReframeOn,tiltReframeVel,pixAgeMs,capMs,visQueueMs,visTrackMs,visDetectMs,handoffMs,detAgeMs,visDelayMs\n";
}

// Adds to whatever out already holds and never clears it, so several rows can be gathered in one
// buffer. A line has 56 commas between its 57 values.
void TelemetryTraceRow::appendCsvLine(std::string& out) const
{
    // Four decimals round the value: a dt of 1/60 is written as 0.0167, and a tiny negative such
    // as -0.00001 keeps its sign as -0.0000.
    appendFixed(out, t, 4);
    out.push_back(',');
    appendFixed(out, dt, 4);
    out.push_back(',');
    appendInt(out, physical);
    out.push_back(',');
    appendInt(out, locked);
    out.push_back(',');
    appendFixed(out, rawErrorX, 4);
    out.push_back(',');
    appendFixed(out, fedErrorX, 4);
    out.push_back(',');
    appendFixed(out, panVelDegPerSec, 4);
    out.push_back(',');
    appendInt(out, cmdStepsPerSec);
    out.push_back(',');
    appendFixed(out, rigPanAngleDeg, 4);
    out.push_back(',');
    appendFixed(out, subjSpeedDegPerSec, 4);
    out.push_back(',');
    appendFixed(out, vMax, 4);
    out.push_back(',');
    appendFixed(out, aMax, 4);
    out.push_back(',');
    appendInt(out, atLimit);
    out.push_back(',');
    appendInt(out, watchdog);
    out.push_back(',');
    appendFixed(out, linkHz, 4);
    out.push_back(',');
    appendFixed(out, ffGain, 4);
    out.push_back(',');
    appendFixed(out, ffGate, 4);
    out.push_back(',');
    appendFixed(out, ffRelease, 4);
    out.push_back(',');
    appendFixed(out, ffSmoothing, 4);
    out.push_back(',');
    appendFixed(out, deadband, 4);
    out.push_back(',');
    appendFixed(out, posCutoff, 4);
    out.push_back(',');
    appendInt(out, estOn);
    out.push_back(',');
    appendFixed(out, estAccel, 4);
    out.push_back(',');
    appendFixed(out, estVel, 4);
    out.push_back(',');
    appendInt(out, smoothOn);
    out.push_back(',');
    appendFixed(out, smVelHat, 4);
    out.push_back(',');
    appendFixed(out, smHoldFactor, 4);
    out.push_back(',');
    appendInt(out, smMoveLatched);
    out.push_back(',');
    appendFixed(out, smCruiseVelHat, 4);
    out.push_back(',');
    appendFixed(out, smCruiseEffect, 4);
    out.push_back(',');
    appendFixed(out, smLead, 4);
    out.push_back(',');
    appendInt(out, smMeasurementRejectCount);
    out.push_back(',');
    appendFixed(out, hfovDeg, 4);
    out.push_back(',');
    appendFixed(out, tiltVelDegPerSec, 4);
    out.push_back(',');
    appendFixed(out, rigTiltAngleDeg, 4);
    out.push_back(',');
    appendFixed(out, fedCenterY, 4);
    out.push_back(',');
    appendInt(out, headPresent);
    out.push_back(',');
    appendInt(out, tiltRecoveryOn);
    out.push_back(',');
    appendFixed(out, tiltRecoveryCmd, 4);
    out.push_back(',');
    appendFixed(out, tiltBias, 4);
    out.push_back(',');
    appendFixed(out, tpVelHat, 4);
    out.push_back(',');
    appendFixed(out, tpHoldFactor, 4);
    out.push_back(',');
    appendInt(out, tpMoveLatched);
    out.push_back(',');
    appendInt(out, tpMeasRejects);
    out.push_back(',');
    appendFixed(out, tpEffTarget, 4);
    out.push_back(',');
    appendInt(out, tiltCloseHold);
    out.push_back(',');
    appendFixed(out, tiltCloseAuthority, 4);
    out.push_back(',');
    appendInt(out, tiltReframeOn);
    out.push_back(',');
    appendFixed(out, tiltReframeVel, 4);
    out.push_back(',');
    // From here to the end the columns are in milliseconds, where two decimals still resolve 10
    // microseconds: 33.3333 becomes 33.33.
    appendFixed(out, pixAgeMs, 2);
    out.push_back(',');
    appendFixed(out, capMs, 2);
    out.push_back(',');
    appendFixed(out, visQueueMs, 2);
    out.push_back(',');
    appendFixed(out, visTrackMs, 2);
    out.push_back(',');
    appendFixed(out, visDetectMs, 2);
    out.push_back(',');
    appendFixed(out, handoffMs, 2);
    out.push_back(',');
    appendFixed(out, detAgeMs, 2);
    out.push_back(',');
    appendFixed(out, visDelayMs, 2);
    // The last value is followed by the line feed instead of a comma, as in the header, so no
    // empty 58th column appears.
    out.push_back('\n');
}

}  // namespace varn
