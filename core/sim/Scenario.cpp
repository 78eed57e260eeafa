/*
 * Holds the table of ready-made simulator situations, each an id and display texts with a function
 * that sets up a SimulatorModel. Walking rows get their function from walkRow, while the step test
 * and the occlusion walk write out their own. A caller looks a row up by id or lists them all,
 * then runs its function on the model.
 */
#include "core/sim/Scenario.hpp"

#include "core/sim/SimulatorModel.hpp"

namespace varn {

namespace {

// The walking rows differ only in their numbers.
std::function<void(SimulatorModel&)> walkRow(double span, double speed, double pause)
{
    // Captures by value because the returned function outlives walkRow's parameters.
    return [=](SimulatorModel& m) {
        m.setMotion(SubjectMotion::walk);
        m.setSubjectCenterDeg(0);
        m.setWalkSpanDeg(span);
        m.setWalkSpeedDegPerSec(speed);
        m.setWalkPauseSec(pause);
        m.setSwayAmplitudeDeg(0.6);
        // Occlusion and manual loss are switched off explicitly, since a scenario applied earlier
        // to the same model, such as "pillar", may have left them on.
        m.setOcclusionZoneEnabled(false);
        m.setManualLost(false);
    };
}

}  // namespace

const std::vector<Scenario>& Scenario::all()
{
    // Built once, on the first call, and constant afterwards, which is what lets find hand out
    // pointers into it.
    static const std::vector<Scenario> table{
        {"pacing", "Pacing presenter", "Paces a stretch and HOLDS at each end \u2014 the lead leads them onto the trailing third with looking room, then eases back to center at the turnaround.",
         "figure.walk", walkRow(40, 9, 1.4)},
        {"drift", "Slow drift", "A gentle stroll \u2014 the lead only partially engages (partial looking room).",
         "tortoise", walkRow(30, 4, 0.6)},
        {"fastcross", "Fast cross", "A brisk crossing (~0.8\u00b7vMax) \u2014 the velocity feedforward starts clipping so the lead can't fully hold; the LOW HEADROOM cue fires while the subject stays in frame.",
         "hare", walkRow(40, 24, 0.6)},
        {"stagestep", "Stage step", "Static, then a sudden reposition \u2014 a step test: how fast the rig settles and how far it overshoots.",
         "arrow.forward.to.line",
         [](SimulatorModel& m) {
             m.setMotion(SubjectMotion::staticHold);
             m.setSubjectCenterDeg(0);
             m.setSwayAmplitudeDeg(0.6);
             m.setOcclusionZoneEnabled(false);
             m.setManualLost(false);
             // Started last, after the subject is set to hold at 0 and the other settings are in
             // place. The walk settings are not touched, as this row does not walk.
             m.startStepTest();
         }},
        {"pillar", "Walk behind pillar", "Walks through an occlusion zone \u2014 drops lock, search-nudges, reacquires on the far side.",
         "rectangle.split.3x1",
         [](SimulatorModel& m) {
             m.setMotion(SubjectMotion::walk);
             m.setSubjectCenterDeg(0);
             m.setWalkSpanDeg(30);
             m.setWalkSpeedDegPerSec(10);
             m.setWalkPauseSec(0.6);
             m.setSwayAmplitudeDeg(0.6);
             // Copies the current parameters and changes one field, so the rest of the tuning is
             // kept.
             ControlParams p = m.params();
             p.nudgeEnabled = true;
             m.setParams(p);
             m.setOcclusionZoneEnabled(true);
             m.setOcclusionCenterDeg(0);
             // A half width of 6 around 0 covers -6 to 6 degrees, which a walk at 10 deg/s crosses
             // in about 1.2 s.
             m.setOcclusionHalfWidthDeg(6);
             m.setManualLost(false);
         }},
        {"quickreversal", "Quick reversal", "Darts back and forth over a SHORT span \u2014 hammers the turnaround so the lead flips left\u2194right repeatedly. Tests how cleanly the lead crosses center.",
         "arrow.left.arrow.right", walkRow(14, 16, 0.2)},
        {"stopandgo", "Stop-and-go", "Walk, pause, walk again \u2014 the lead engages on each leg and eases smoothly back to center at every stop. Exercises lead-in / recenter repeatedly.",
         "figure.walk.motion", walkRow(22, 11, 1.6)},
    };
    return table;
}

// Scans the table for an exact, case-sensitive match and returns null for an unknown id, so
// callers must check. The pointer refers to the static table: it must not be deleted.
const Scenario* Scenario::find(const std::string& id)
{
    for (const Scenario& s : all())
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace varn
