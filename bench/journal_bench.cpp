// One resume record's save, load and remove, as a transfer pays them per
// file: a save that must survive a power loss (two fsyncs), one that only
// has to be atomic (beside it the same by a rename over the old record),
// one whose bytes are on disk already, and the reads.
// The folder is a temporary one on the same file system as the data
// directory (/tmp here).

#include "core/atomic_write.h"
#include "sftp/journal.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvex::sftp;
using quorvex::testing_support::TempDir;

ResumeRecord sample_record(std::uint64_t n)
{
    FileMetadata original;
    original.kind = FileKind::File;
    original.size = 4096;
    original.modified = 1'700'000'000;
    original.permissions = 0100644;
    auto record = ResumeRecord::create("deploy@build-07.example.net:22", "SHA256:b6QhUr1zXkp8nUa1tN3h5cL8kq0mB2yF3sVtXwE9dGk",
                                       "/home/deploy/releases/2026-12-16/assets/bundle-" + std::to_string(n) + ".js",
                                       "/srv/www/assets/bundle-" + std::to_string(n) + ".js", original);
    record->source_metadata = SourceMetadata{4096, 1'765'850'000'123'456'789u};
    return *record;
}

void save(benchmark::State& state, journal::Flush flush, bool changing)
{
    TempDir dir("qv-journal-bench");
    const auto folder = dir / "upload-resume";
    ResumeRecord record = sample_record(1);
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (changing)
            record.source_metadata->size = ++n; // new bytes every time
        auto saved = journal::save_record(folder, record, flush);
        if (!saved) {
            state.SkipWithError(saved.error().message.c_str());
            return;
        }
    }
}

void save_flushed(benchmark::State& state) { save(state, journal::Flush::Yes, true); }
void save_atomic_only(benchmark::State& state) { save(state, journal::Flush::No, true); }
void save_unchanged(benchmark::State& state) { save(state, journal::Flush::No, false); }

// The atomic save's replacement by a rename over the old record, as an
// unflushed save did before it swapped the new record in: ext4 writes the
// new file out at once on such a rename.
void save_renamed_over(benchmark::State& state)
{
    TempDir dir("qv-journal-bench");
    ResumeRecord record = sample_record(1);
    const auto file = journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target);
    std::uint64_t n = 0;
    for (auto _ : state) {
        record.source_metadata->size = ++n;
        const auto bytes = journal::serialize(record);
        auto saved = quorvex::write_file_atomically(file, *bytes, {.mode = 0600, .temp_name = "r.pending", .flush = false});
        if (!saved) {
            state.SkipWithError(saved.error().message.c_str());
            return;
        }
    }
}

void load(benchmark::State& state)
{
    TempDir dir("qv-journal-bench");
    const auto folder = dir / "upload-resume";
    const ResumeRecord record = sample_record(1);
    if (!journal::save_record(folder, record, journal::Flush::No)) {
        state.SkipWithError("could not write the record");
        return;
    }
    for (auto _ : state) {
        auto loaded = journal::load_record(folder, record.endpoint, record.source, record.target);
        benchmark::DoNotOptimize(loaded);
    }
}

void save_then_remove(benchmark::State& state)
{
    TempDir dir("qv-journal-bench");
    const auto folder = dir / "upload-resume";
    const ResumeRecord record = sample_record(1);
    for (auto _ : state) {
        auto saved = journal::save_record(folder, record, journal::Flush::No);
        auto removed = journal::remove_record(folder, record);
        if (!saved || !removed) {
            state.SkipWithError("save or remove failed");
            return;
        }
    }
}

} // namespace

BENCHMARK(save_flushed)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(save_atomic_only)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(save_renamed_over)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(save_unchanged)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(load)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(save_then_remove)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
