// What one settings change costs the thread that makes it (the main thread, where the
// emergency stop click is handled too) with the persistent store at its limits: 260,000
// members loaded from the settings file, against a handful. Each iteration is one slider step
// (setDouble); the store's writer thread rewrites the file meanwhile, as it does in use.
//
// The time reported is the wall time of one change on the calling thread (goal: the same with
// a full store as with an empty one). Counters:
//   members   the store's size at start
//   fileMB    the settings file's size at start
#include "Varn/base/FileUserDefaults.hpp"
#include "core/base/WriteFailures.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path writeStore(const fs::path& folder, int members)
{
    const fs::path file = folder / "settings.json";
    std::ofstream out(file, std::ios::binary);
    out << "{\n";
    char name[64];
    for (int i = 0; i < members; ++i) {
        std::snprintf(name, sizeof name, "  \"bench.member.%06d\": %d.5,\n", i, i % 1000);
        out << name;
    }
    out << "  \"operator.feel.smoothness\": 0.5\n}\n";
    return file;
}

void BM_OneSettingsChange(benchmark::State& state)
{
    const int members = int(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "varn-settings-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path file = writeStore(folder, members);
    const double fileMB = double(fs::file_size(file)) / (1 << 20);
    varn::WriteFailures failures;
    {
        varn::FileUserDefaults defaults(file, failures);
        double value = 0.5;
        for (auto _ : state) {
            value += 1e-6;
            defaults.setDouble("operator.feel.smoothness", value);
        }
        defaults.flush();  // after the timed loop
    }
    state.counters["members"] = members;
    state.counters["fileMB"] = fileMB;
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_OneSettingsChange)->ArgName("members")->Arg(10)->Arg(260'000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
