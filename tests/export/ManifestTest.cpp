// The diagnostics manifest: its JSON form and how the application fills it.
#include "tests/export/ExportTestSupport.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/DiagnosticsManifestBuilder.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/SystemFacts.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "VarnDiagnosticsCore/DiagnosticsDefaultsAllowlist.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varn {
namespace {

using nlohmann::json;

// Leaves the camera name and both updater fields unset, so encoding this value shows the smallest
// set of members; tests that need optional data add it to their own copy.
DiagnosticsManifest sampleManifest()
{
    DiagnosticsManifest m;
    m.exportedAt = "2025-03-01T14:25:30Z";
    m.appName = "Kelvo";
    m.appVersion = "0.1.0";
    m.appBuild = "?";
    m.bundleIdentifier = "org.varn.Kelvo";
    m.macOSVersion = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0";
    m.hardwareModel = "unknown";
    m.uptimeSeconds = 12.25;
    // The second member flags the mock rig: it is false for a device path and true when the target
    // is "mock".
    m.connection = {"/dev/ttyACM0", false};
    m.calibration = {{"microstep", 8}, {"hfovDegrees", 60.5}};
    m.calibrationFlags = {{"panDirectionInverted", true}};
    m.userDefaults = {{"operator.feel.smoothness", "0.5"}};
    m.notes = std::string(DiagnosticsManifest::kNotes);
    return m;
}

TEST(DiagnosticsManifest, EncodesSortedKeysWithOptionalMembersOnlyWhenPresentAndDecodesBack)
{
    DiagnosticsManifest m = sampleManifest();
    auto bytes = m.encode();
    ASSERT_TRUE(bytes);
    const json j = json::parse(*bytes);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    // The parsed object iterates in key order, so a newly exported member must be inserted here
    // alphabetically. cameraDeviceName is missing from the list because the sample does not set
    // it.
    EXPECT_EQ(keys, (std::vector<std::string>{"appBuild", "appName", "appVersion", "bundleIdentifier", "calibration",
                                              "calibrationFlags", "connection", "exportedAt", "hardwareModel",
                                              "macOSVersion", "notes", "schemaVersion", "updater", "uptimeSeconds",
                                              "userDefaults"}));
    // With nothing set, updater is still written as an empty object rather than left out, because
    // decode refuses a manifest that lacks it.
    EXPECT_EQ(j["updater"], json::object());
    EXPECT_NE(bytes->find("\n  \"appBuild\""), std::string::npos) << "pretty-printed";
    // decode returns an optional, and an empty one never equals a manifest, so this line catches a
    // failed decode as well as a changed field.
    EXPECT_EQ(DiagnosticsManifest::decode(*bytes), m);

    m.cameraDeviceName = "Desk Cam";
    // An explicit false has to stay distinct from an unset value: it must appear in the JSON and
    // come back as false.
    m.updater.automaticChecksEnabled = false;
    m.updater.lastUpdateCheck = "2025-03-01T00:00:00Z";
    bytes = m.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(json::parse(*bytes)["updater"],
              (json{{"automaticChecksEnabled", false}, {"lastUpdateCheck", "2025-03-01T00:00:00Z"}}));
    EXPECT_EQ(DiagnosticsManifest::decode(*bytes), m);
}

TEST(DiagnosticsManifest, DecodeRequiresEveryMandatoryMemberAndRejectsNonFiniteEncoding)
{
    const json full = json::parse(*sampleManifest().encode());
    for (const char* key : {"schemaVersion", "notes", "connection", "calibration", "userDefaults", "updater"}) {
        // Starting from a new copy each time means exactly one member is missing, so a rejection
        // can only come from that key.
        json broken = full;
        broken.erase(key);
        std::string error;
        EXPECT_FALSE(DiagnosticsManifest::decode(broken.dump(), &error)) << key;
        EXPECT_FALSE(error.empty()) << key;
    }
    // Presence alone is not enough: a string in place of a calibration number fails the decode
    // too. The error argument can be omitted, as here.
    json wrong = full;
    wrong["calibration"]["microstep"] = "eight";
    EXPECT_FALSE(DiagnosticsManifest::decode(wrong.dump()));

    DiagnosticsManifest m = sampleManifest();
    // JSON has no notation for infinity, and the library would write null in its place, which
    // could not be read back as a number. encode therefore has to fail and give a reason.
    m.uptimeSeconds = std::numeric_limits<double>::infinity();
    std::string error;
    EXPECT_FALSE(m.encode(&error));
    EXPECT_FALSE(error.empty());
}

TEST(DiagnosticsManifest, TimesAreIsoUtc)
{
    // Fractions are cut off, not rounded: 30.9 seconds prints as 30. The millisecond form likewise
    // turns .0425 into .042, keeping the leading zero.
    EXPECT_EQ(iso8601UtcSeconds(1740839130.9), "2025-03-01T14:25:30Z");
    EXPECT_EQ(iso8601UtcMilliseconds(1740839130.0425), "2025-03-01T14:25:30.042Z");
    EXPECT_EQ(iso8601UtcSeconds(0), "1970-01-01T00:00:00Z");
    // Day 11016 after the epoch: 10957 days reach 2000-01-01 and 59 more reach 29 February, which
    // exists because 2000 is divisible by 400.
    EXPECT_EQ(iso8601UtcSeconds(951782400), "2000-02-29T00:00:00Z");
}

// Supplies the builder's inputs from memory, a scratch folder and a manual clock, so results do
// not depend on the user's settings or the real time.
class ManifestBuilderTest : public ::testing::Test {
protected:
    ManifestBuilderTest()
    {
        FlightRecorder::Options options;
        options.folder = scratch_.data() / "flight";
        options.writerQueue = queue_;
        options.clock = &clock_;
        recorder_ = FlightRecorder::create(options);
    }

    // Passes a current time 42.5 seconds past the clock reading. The recorder was created at that
    // same reading and the clock is not advanced, so the uptime comes out as exactly 42.5. A null
    // calibration or connection means that source is unavailable.
    DiagnosticsManifest build(const CalibrationStore* calibration, const RigConnectionService* connection,
                              std::optional<std::string> camera = std::nullopt)
    {
        return buildDiagnosticsManifest(*recorder_, calibration, connection, camera, defaults_, redaction_,
                                        clock_.wallSec() + 42.5);
    }

    exporttest::ScratchHome scratch_;
    ManualClock clock_;
    std::shared_ptr<ManualTaskQueue> queue_ = std::make_shared<ManualTaskQueue>();
    MemoryUserDefaults defaults_;
    DiagnosticsRedaction redaction_{std::vector<std::string>{"alice", "Alice Liddell"}};
    // Declared last so that it is destroyed first, while the clock it was given by raw pointer and
    // the scratch folder still exist.
    std::shared_ptr<FlightRecorder> recorder_;
};

TEST_F(ManifestBuilderTest, SettingsAreAllowListedAsRedactedTextAndCameraNameIsRedacted)
{
    // The stored types differ on purpose, since the manifest holds only text: 0.25 becomes "0.25",
    // true and false become "1" and "0", and 10 becomes "10".
    defaults_.setValue("operator.feel.smoothness", 0.25);
    defaults_.setValue("operator.rig.panMotorEnabled", true);
    defaults_.setValue("app.showSimulator", false);
    defaults_.setValue("operator.idleParkMinutes", 10);
    defaults_.setValue("operator.camera.localizedName", "Alice Liddell's Camera");
    // Covers two redaction rules at once. bob is not a configured term and disappears because it
    // is the folder under /home, while alice disappears because it is in the list.
    defaults_.setValue("operator.framingBias", "/home/bob/x and alice");
    // This and the next value are JSON objects, stored to prove that they do not reach
    // userDefaults; the expected map below has neither key.
    defaults_.setValue("operator.midi.map", json{{"bindings", json::array()}});
    defaults_.setValue("rig.calibration.v1", json{{"hfovDegrees", 70}});

    const DiagnosticsManifest m = build(nullptr, nullptr);
    // The camera name must collapse to a single mark. Replacing only the first word of the
    // two-word term would leave the surname readable.
    EXPECT_EQ(m.userDefaults, (std::map<std::string, std::string>{
                                  {"operator.feel.smoothness", "0.25"},
                                  {"operator.rig.panMotorEnabled", "1"},
                                  {"app.showSimulator", "0"},
                                  {"operator.idleParkMinutes", "10"},
                                  {"operator.camera.localizedName", "REDACTED's Camera"},
                                  {"operator.framingBias", "/home/REDACTED/x and REDACTED"},
                              }));
    // No camera was passed, so the name comes from the stored setting. The next check passes one,
    // which takes precedence and is redacted as well.
    EXPECT_EQ(m.cameraDeviceName, "REDACTED's Camera");
    EXPECT_EQ(build(nullptr, nullptr, "alice cam").cameraDeviceName, "REDACTED cam");
    EXPECT_DOUBLE_EQ(m.uptimeSeconds, 42.5);
    EXPECT_EQ(m.exportedAt, iso8601UtcSeconds(clock_.wallSec() + 42.5));
    EXPECT_EQ(m.schemaVersion, 1);
    EXPECT_EQ(m.notes, DiagnosticsManifest::kNotes);
    EXPECT_EQ(m.bundleIdentifier, diagnostics::kBundleIdentifier);
}

TEST_F(ManifestBuilderTest, WithoutSourcesFallsBackToStoredTargetMockAndEmptyMaps)
{
    DiagnosticsManifest m = build(nullptr, nullptr);
    EXPECT_EQ(m.connection, (DiagnosticsManifest::ConnectionState{"mock", true}));
    EXPECT_TRUE(m.calibration.empty());
    EXPECT_TRUE(m.calibrationFlags.empty());
    EXPECT_FALSE(m.cameraDeviceName);
    EXPECT_EQ(m.updater, DiagnosticsManifest::UpdaterState{});
    const json j = json::parse(*m.encode());
    EXPECT_EQ(j["calibration"], json::object());
    EXPECT_FALSE(j.contains("cameraDeviceName"));

    // Without a service the builder reads the saved target from the defaults on each call, so the
    // same fixture now reports a device path and a false mock flag.
    defaults_.setValue(RigConnectionService::kDefaultsKey, "/dev/ttyACM3");
    m = build(nullptr, nullptr);
    EXPECT_EQ(m.connection, (DiagnosticsManifest::ConnectionState{"/dev/ttyACM3", false}));
}

TEST_F(ManifestBuilderTest, WithStoreAndServiceReadsCalibrationAndCurrentTarget)
{
    CalibrationStore calibration(defaults_);
    Calibration c = calibration.calibration();
    c.microstep = 16;
    c.panDirectionInverted = true;
    calibration.setCalibration(c);
    // Both folders are paths that are never created, which keeps serial ports on the test machine
    // from influencing the service.
    SerialPortDirs dirs;
    dirs.devDir = (scratch_.root() / "nodev").string();
    dirs.sysClassTtyDir = (scratch_.root() / "nosys").string();
    RigConnectionService connection(defaults_, dirs);

    const DiagnosticsManifest m = build(&calibration, &connection);
    // Counts the numeric calibration values, so exporting another one means updating this number.
    // Booleans go into calibrationFlags instead, and the integer microstep 16 is exported as 16.0.
    EXPECT_EQ(m.calibration.size(), 9u);
    EXPECT_EQ(m.calibration.at("microstep"), 16.0);
    EXPECT_EQ(m.calibration.at("hfovDegrees"), c.hfovDegrees);
    EXPECT_EQ(m.calibrationFlags, (std::map<std::string, bool>{{"panDirectionInverted", true}}));
    EXPECT_EQ(m.connection, (DiagnosticsManifest::ConnectionState{"mock", true}));

    // The target is read when the manifest is built, so a selection made after the first build
    // shows up in the next one.
    connection.selectTarget(RigConnectionTarget::serial("/dev/ttyUSB0"));
    EXPECT_EQ(build(&calibration, &connection).connection,
              (DiagnosticsManifest::ConnectionState{"/dev/ttyUSB0", false}));
}

TEST(SystemFacts, HardwareModelAndOsVersionFromTheirFiles)
{
    exporttest::ScratchHome scratch;
    const auto dmi = scratch.root() / "product_name";
    const auto tree = scratch.root() / "model";
    const auto missing = scratch.root() / "missing";
    exporttest::writeFile(dmi, "ThinkPad X1\n");
    // The explicit length of 15 keeps the terminating NUL in the file: 14 visible characters plus
    // one. A plain literal would stop before it, and the check that the NUL is stripped would test
    // nothing.
    exporttest::writeFile(tree, std::string("Raspberry Pi 5\0", 15));
    // Both files exist here, so this fixes the precedence: the first path wins, the second is used
    // only when the first is missing, and "unknown" is the last resort.
    EXPECT_EQ(diagnostics::hardwareModel(dmi, tree), "ThinkPad X1");
    EXPECT_EQ(diagnostics::hardwareModel(missing, tree), "Raspberry Pi 5");
    EXPECT_EQ(diagnostics::hardwareModel(missing, missing), "unknown");

    const auto osRelease = scratch.root() / "os-release";
    exporttest::writeFile(osRelease, "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    // rfind with position 0 is a prefix test. Only the start is compared because the kernel
    // release that follows depends on the host. PRETTY_NAME is chosen over NAME and loses its
    // quotes.
    EXPECT_EQ(diagnostics::osVersionText(osRelease).rfind("Debian GNU/Linux 12 (bookworm), kernel ", 0), 0u);
    EXPECT_EQ(diagnostics::osVersionText(missing).rfind("Linux, kernel ", 0), 0u);
}

}  // namespace
}  // namespace varn
