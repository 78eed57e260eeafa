/*
 * Holds the current calibration in memory and mirrors it to the settings as JSON text. Loading and
 * apply both clamp a record before it becomes current, while setCalibration takes it as it comes.
 * Observers learn of a change through one notification per property.
 */
#include "Varn/calibration/CalibrationStore.hpp"

#include "core/base/Log.hpp"
#include "core/base/StrictJson.hpp"

#include <vector>

namespace varn {

namespace {

const log::Logger calibrationStoreLog("calibration", "store");

// The record is kept as its compact JSON text; a JSON object is read as well.
std::optional<Calibration> decodeStored(const nlohmann::json& stored)
{
    std::string error;
    if (stored.is_object()) return Calibration::fromJson(stored, &error);
    if (!stored.is_string()) return std::nullopt;
    auto parsed = json::parse(stored.get<std::string>(), &error);
    if (!parsed) return std::nullopt;
    return Calibration::fromJson(*parsed, &error);
}

}  // namespace

CalibrationStore::CalibrationStore(UserDefaults& defaults) : defaults_(defaults)
{
    if (auto stored = defaults_.value(kDefaultsKey)) {
        if (auto decoded = decodeStored(*stored)) {
            // The clamped form is not written back here, and the version stays at 0.
            calibration_ = decoded->clamped();
        } else {
            // Left in place until the next accepted change replaces it.
            calibrationStoreLog.warning("Stored rig calibration is unreadable — using the defaults");
        }
    }
}

void CalibrationStore::apply(const Calibration& record)
{
    // The comparison uses the repaired record, so an out-of-range input that clamps to the current
    // values causes no notification, count or save.
    const Calibration repaired = record.clamped();
    if (repaired == calibration_) return;
    calibration_ = repaired;
    // At this notification version() still returns the old number; the save follows after both
    // notifications.
    notify(Property::calibration);
    ++version_;
    notify(Property::version);
    save();
}

void CalibrationStore::setCalibration(const Calibration& record)
{
    if (record == calibration_) return;
    calibration_ = record;
    notify(Property::calibration);
}

void CalibrationStore::save()
{
    auto text = json::dumpStrict(calibration_.toJson());
    // When the record cannot be written as strict JSON, the previously stored one stays.
    if (!text) return;
    defaults_.setValue(kDefaultsKey, *text);
}

CalibrationStore::ObserverId CalibrationStore::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void CalibrationStore::removeObserver(ObserverId id) { observers_.remove(id); }

void CalibrationStore::notify(Property property) { observers_.notify(property); }

}  // namespace varn
