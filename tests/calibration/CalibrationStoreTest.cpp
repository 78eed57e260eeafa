/*
 * Checks how a calibration store loads its record from the user defaults, repairs it, saves it and
 * tells its observers. Each test builds the store over in-memory defaults, which can be filled
 * beforehand, inspected afterwards or handed to a second store. Two ways of changing the record
 * are set against each other: apply repairs, counts and saves a real change, while setCalibration
 * takes the value as given and only notifies.
 */
#include "Varn/calibration/CalibrationStore.hpp"

#include "core/base/StrictJson.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

constexpr const char* kKey = "rig.calibration.v1";

// Logs the changed properties in the order they are reported. The observer captures this, so a
// recorder must stay in place for as long as the store may notify it.
struct Recorder {
    std::vector<CalibrationStore::Property> changes;
    void attach(CalibrationStore& store)
    {
        store.addObserver([this](CalibrationStore::Property p) { changes.push_back(p); });
    }
};

TEST(CalibrationStoreTest, FirstLaunchUsesDefaultsAndWritesNothing)
{
    MemoryUserDefaults defaults;
    CalibrationStore store(defaults);
    EXPECT_EQ(store.calibration(), Calibration::defaults());
    EXPECT_EQ(store.version(), 0);
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST(CalibrationStoreTest, StoredRecordIsRepairedOnLoad)
{
    MemoryUserDefaults defaults;
    defaults.setString(kKey, R"({"panStepsPerDegree":0,"hfovDegrees":72})");
    CalibrationStore store(defaults);
    // 0 is below the allowed range and becomes 1, 72 is kept, and the absent microstep takes its
    // default of 8. Repair on load is not an apply, so the version stays 0.
    EXPECT_EQ(store.calibration().panStepsPerDegree, 1);
    EXPECT_EQ(store.calibration().hfovDegrees, 72);
    EXPECT_EQ(store.calibration().microstep, 8);
    EXPECT_EQ(store.version(), 0);
}

TEST(CalibrationStoreTest, UnreadableStoredValueGivesDefaultsAndStaysUntouched)
{
    // Three ways to be unreadable: text that is not JSON, valid JSON with a fractional microstep,
    // and a stored value that is not a string.
    const nlohmann::json bad[] = {"not json {", R"({"microstep":8.5})", 42};
    for (const auto& value : bad) {
        MemoryUserDefaults defaults;
        defaults.setValue(kKey, value);
        CalibrationStore store(defaults);
        EXPECT_EQ(store.calibration(), Calibration::defaults()) << value.dump();
        // The fallback lives in the store alone and is not written over the stored value.
        EXPECT_EQ(defaults.value(kKey), value);
    }
}

TEST(CalibrationStoreTest, ApplyRepairsCountsSavesAndReloads)
{
    MemoryUserDefaults defaults;
    CalibrationStore store(defaults);
    Recorder recorder;
    recorder.attach(store);

    Calibration changed = store.calibration();
    changed.hfovDegrees = 72.5;
    store.apply(changed);
    EXPECT_EQ(store.version(), 1);
    // One apply gives two notifications, the record first and then the version.
    EXPECT_EQ(recorder.changes,
              (std::vector{CalibrationStore::Property::calibration, CalibrationStore::Property::version}));
    auto stored = json::parse(defaults.stringValue(kKey).value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("hfovDegrees"), 72.5);

    CalibrationStore reloaded(defaults);
    EXPECT_EQ(reloaded.calibration(), store.calibration());

    Calibration outOfRange = store.calibration();
    outOfRange.microstep = 300;
    store.apply(outOfRange);
    EXPECT_EQ(store.version(), 2);
    EXPECT_EQ(store.calibration().microstep, 256);
}

TEST(CalibrationStoreTest, ApplyOfWhatRepairsToTheCurrentRecordChangesNothing)
{
    MemoryUserDefaults defaults;
    CalibrationStore store(defaults);
    Calibration atMax = store.calibration();
    atMax.microstep = 256;
    // Moves the microstep from 8 to 256, which makes version 1 and the stored value that the later
    // calls are compared with.
    store.apply(atMax);
    const auto storedBefore = defaults.value(kKey);

    Recorder recorder;
    recorder.attach(store);
    Calibration repairsToSame = atMax;
    repairsToSame.microstep = 300;
    // 300 is repaired to 256 before the comparison, so it equals the current record: no count, no
    // notification, no write.
    store.apply(repairsToSame);
    store.apply(atMax);
    EXPECT_EQ(store.version(), 1);
    EXPECT_TRUE(recorder.changes.empty());
    EXPECT_EQ(defaults.value(kKey), storedBefore);
}

TEST(CalibrationStoreTest, NonFiniteAppliedValueTakesItsDefault)
{
    MemoryUserDefaults defaults;
    CalibrationStore store(defaults);
    Calibration changed = store.calibration();
    changed.hfovDegrees = 90;
    // NaN has no nearest limit, so this field returns to its default of 800, while the valid 90 in
    // the same record is kept.
    changed.panStepsPerDegree = std::numeric_limits<double>::quiet_NaN();
    store.apply(changed);
    EXPECT_EQ(store.calibration().panStepsPerDegree, 800);
    EXPECT_EQ(store.calibration().hfovDegrees, 90);
    EXPECT_TRUE(defaults.contains(kKey));
}

TEST(CalibrationStoreTest, DirectAssignmentNotifiesButNeitherCountsNorSaves)
{
    MemoryUserDefaults defaults;
    CalibrationStore store(defaults);
    Recorder recorder;
    recorder.attach(store);
    Calibration raw;
    raw.hfovDegrees = 500;
    store.setCalibration(raw);
    // The same value again is silent, which is why two assignments leave one notification. 500
    // stays although it is far outside the range that a repair would enforce.
    store.setCalibration(raw);
    EXPECT_EQ(store.calibration().hfovDegrees, 500);
    EXPECT_EQ(store.version(), 0);
    EXPECT_EQ(recorder.changes, std::vector{CalibrationStore::Property::calibration});
    EXPECT_FALSE(defaults.contains(kKey));
}

}  // namespace
}  // namespace varn
