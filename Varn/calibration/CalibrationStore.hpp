// Owns the one rig calibration of the running application: loads it from the settings
// store at start-up ("rig.calibration.v1"), repairs it, publishes it with a change counter
// and writes every accepted change back at once. Observable; main thread only, no lock.
#pragma once

#include "core/base/ObserverList.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/calibration/Calibration.hpp"

#include <cstdint>
#include <functional>
#include <map>

namespace varn {

class CalibrationStore {
public:
    static constexpr const char* kDefaultsKey = "rig.calibration.v1";

    enum class Property { calibration, version };
    using Observer = std::function<void(Property)>;
    using ObserverId = uint64_t;

    // Reads the stored record once; nothing is written here.
    explicit CalibrationStore(UserDefaults& defaults);

    CalibrationStore(const CalibrationStore&) = delete;
    CalibrationStore& operator=(const CalibrationStore&) = delete;

    const Calibration& calibration() const { return calibration_; }
    int64_t version() const { return version_; }

    // Repairs the record; when it differs from the current one, stores it, counts the
    // change and saves it.
    void apply(const Calibration& record);

    // Replaces the record as given: no repair, no count, no save. Notifies on change.
    void setCalibration(const Calibration& record);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

private:
    void notify(Property property);
    void save();

    UserDefaults& defaults_;
    Calibration calibration_;
    int64_t version_ = 0;
    ObserverList<Property> observers_;
};

}  // namespace varn
