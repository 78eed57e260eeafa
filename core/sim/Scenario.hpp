// The seven scripted set-ups of the tuning simulator's subject (a presenter pacing, a
// slow stroll, a fast crossing, a stage step, a walk behind a pillar, quick reversals,
// stop-and-go). Each row writes its subject settings into the model through the
// model's ordinary setters; SimulatorModel::applyScenario brackets that and marks the
// row active.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varn {

class SimulatorModel;

struct Scenario {
    std::string id;
    std::string name;
    std::string blurb;
    std::string systemImage;
    std::function<void(SimulatorModel&)> apply;

    // The fixed table, in display order.
    static const std::vector<Scenario>& all();
    // The row with that id, or nullptr.
    static const Scenario* find(const std::string& id);

    // Scenarios are the same when their ids are.
    friend bool operator==(const Scenario& a, const Scenario& b) { return a.id == b.id; }
};

}  // namespace varn
