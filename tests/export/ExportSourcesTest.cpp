// What the export reads and when: the destination is checked before anything is flushed
// or rotated, links in the data folders are never followed, and flight files are read
// within bounds. The export runs in this process over a scratch data folder.
#include "tests/export/ExportTestSupport.hpp"

#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace varn {
namespace {

using exporttest::readZip;
using exporttest::ScratchHome;
using exporttest::writeFile;
namespace fs = std::filesystem;

constexpr const char* kBundle = "VarnDiagnostics/";

// Points an environment variable elsewhere for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ExportSourcesTest : public ::testing::Test {
protected:
    fs::path flightFolder() const { return scratch_.data() / "Varn" / "flightrecorder"; }
    fs::path crashFolder() const { return scratch_.data() / "Varn" / "crashreports"; }
    fs::path traceFolder() const { return scratch_.data() / "Kelvo"; }

    std::shared_ptr<FlightRecorder> makeRecorder() const
    {
        FlightRecorder::Options options;
        options.folder = flightFolder();
        return FlightRecorder::create(options);
    }

    std::vector<std::string> names(const fs::path& folder) const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    ScratchHome scratch_;
    ScopedEnv dataHome_{"XDG_DATA_HOME", scratch_.data().string()};
    ScopedEnv tmpDir_{"TMPDIR", scratch_.tmp().string()};
    MemoryUserDefaults defaults_;
};

// Each run against a missing folder used to flush first, and rotation then took the
// oldest flight file: enough failed runs wiped the folder.
TEST_F(ExportSourcesTest, BadDestinationIsRefusedBeforeAnyFlightFileIsWrittenOrRotated)
{
    for (int i = 0; i < 24; ++i) writeFile(flightFolder() / FlightFileNaming::fileName(1000 + i, 4242), "{}");
    const auto recorder = makeRecorder();
    const auto before = names(flightFolder());
    writeFile(scratch_.root() / "afile", "keep me");

    const fs::path destinations[] = {scratch_.root() / "missing" / "x.zip", scratch_.root() / "afile" / "x.zip",
                                     scratch_.home()};
    for (const fs::path& destination : destinations) {
        const auto error = exportDiagnostics(destination, *recorder, nullptr, nullptr, std::nullopt, defaults_);
        ASSERT_TRUE(error) << destination;
        EXPECT_NE(error->description.find(destination.string()), std::string::npos) << error->description;
        EXPECT_EQ(names(flightFolder()), before) << destination;
    }
    EXPECT_TRUE(names(scratch_.tmp()).empty());
}

// A link named like a flight file, a crash report or a trace must not pull a file from
// outside the data folder into the zip.
TEST_F(ExportSourcesTest, LinksInTheDataFoldersAreNotFollowed)
{
    const fs::path outside = scratch_.root() / "outside.txt";
    writeFile(outside, "outside the data folder\n");
    writeFile(flightFolder() / "flight-1-1.json", "regular flight text\n");
    writeFile(crashFolder() / "kelvo-real.crash", "regular crash text\n");
    fs::create_directories(traceFolder());
    fs::create_symlink(outside, flightFolder() / "flight-2-1.json");
    fs::create_symlink(outside, crashFolder() / "kelvo-link.crash");
    fs::create_symlink(outside, traceFolder() / "operator-trace-link.csv");

    const auto recorder = makeRecorder();
    const fs::path destination = scratch_.root() / "out.zip";
    const auto error = exportDiagnostics(destination, *recorder, nullptr, nullptr, std::nullopt, defaults_);
    ASSERT_FALSE(error) << error->description;

    const auto zip = readZip(destination);
    const std::string bundle = kBundle;
    EXPECT_TRUE(zip.count(bundle + "flightrecorder/flight-1-1.json"));
    EXPECT_TRUE(zip.count(bundle + "crashreports/kelvo-real.crash"));
    EXPECT_FALSE(zip.count(bundle + "flightrecorder/flight-2-1.json"));
    EXPECT_FALSE(zip.count(bundle + "crashreports/kelvo-link.crash"));
    EXPECT_FALSE(zip.count(bundle + "operator-trace.csv"));
    for (const auto& [name, contents] : zip)
        EXPECT_EQ(contents.find("outside the data folder"), std::string::npos) << name;
    const std::string readme = zip.at(bundle + "README.txt");
    EXPECT_NE(readme.find("(1 found)."), std::string::npos) << readme;
    EXPECT_NE(readme.find("loop trace: not present."), std::string::npos) << readme;
}

// A corrupt flight file far larger than any the recorder writes is left out rather than
// read (and, were it JSON, built up in memory).
TEST_F(ExportSourcesTest, OversizedFlightFileIsLeftOut)
{
    writeFile(flightFolder() / "flight-1-1.json", "[" + std::string(15u << 20, '[') + "\n");
    const auto recorder = makeRecorder();
    const fs::path destination = scratch_.root() / "out.zip";
    const auto error = exportDiagnostics(destination, *recorder, nullptr, nullptr, std::nullopt, defaults_);
    ASSERT_FALSE(error) << error->description;

    const auto zip = readZip(destination);
    EXPECT_FALSE(zip.count(std::string(kBundle) + "flightrecorder/flight-1-1.json"));
    EXPECT_EQ(std::count_if(zip.begin(), zip.end(),
                            [](const auto& entry) { return entry.first.find("/flightrecorder/flight-") != std::string::npos; }),
              1);  // the export's own flush
}

}  // namespace
}  // namespace varn
