// Load and save of the default settings.json: the start-up read and the
// write that follows every change (two fsyncs dominate it).

#include "settings/settings_json.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvex::settings;
using quorvex::testing_support::TempDir;

// The file is written once before the loop, so only the reads are timed. If that write fails the
// case is skipped with an error, not timed against a missing file.
void load_default_file(benchmark::State& state)
{
    TempDir dir("qv-settings-bench");
    const auto path = dir / "settings.json";
    if (!SettingsStore::save(path, AppSettings{})) {
        state.SkipWithError("could not write the default file");
        return;
    }
    for (auto _ : state) {
        SettingsFileRead read = read_settings_file(path);
        benchmark::DoNotOptimize(read);
    }
}

void save_default_file(benchmark::State& state)
{
    TempDir dir("qv-settings-bench");
    const auto path = dir / "settings.json";
    // Built outside the loop, so making the record adds nothing to the time of a save. Every
    // iteration saves to the same path.
    const AppSettings settings;
    for (auto _ : state) {
        auto saved = SettingsStore::save(path, settings);
        if (!saved) {
            // SkipWithError does not leave the loop by itself, so the return has to follow it.
            state.SkipWithError(saved.error().message.c_str());
            return;
        }
    }
}

void decode_default_text(benchmark::State& state)
{
    // Encoded once up front: the loop times decoding alone and touches no file.
    const std::string text = encode_settings(AppSettings{});
    for (auto _ : state) {
        auto decoded = decode_settings(text);
        benchmark::DoNotOptimize(decoded);
    }
}

void encode_defaults(benchmark::State& state)
{
    const AppSettings settings;
    for (auto _ : state) {
        std::string text = encode_settings(settings);
        benchmark::DoNotOptimize(text);
    }
}

// Each case runs nine times, and only the aggregates over those repetitions are printed, not the
// single runs.
BENCHMARK(load_default_file)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(save_default_file)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(decode_default_text)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(encode_defaults)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
