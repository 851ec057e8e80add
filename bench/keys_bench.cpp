// Costs of the key library on this machine: inspecting key text (the
// credential dialog does it on every edit of the pasted text), loading an
// Argon2-protected PuTTY key (PuTTY's default parameters), and encoding an
// Ed25519 key with a passphrase (bcrypt-pbkdf, 16 rounds).

#include "ssh/key_library.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace quorvex::ssh;
using namespace quorvex::testing_support;

struct Keys {
    TempDir dir{"qv-keys-bench"};
    std::string openssh;
    std::string ppk_v3;
    Keys()
    {
        write_file(dir / "pass", "bench-pass");
        const std::string d = dir.path().string();
        run_shell("cd '" + d + "' && ssh-keygen -q -t ed25519 -N '' -f id && puttygen id -O private -o id.ppk "
                  "--new-passphrase pass");
        openssh = read_file(dir / "id");
        ppk_v3 = read_file(dir / "id.ppk");
    }
};

Keys& keys()
{
    static Keys k;
    return k;
}

void BM_InspectOpenSsh(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(inspect_private_key(keys().openssh));
}
BENCHMARK(BM_InspectOpenSsh);

void BM_LoadPuttyV3Encrypted(benchmark::State& state)
{
    const quorvex::SecretString passphrase("bench-pass");
    for (auto _ : state) {
        auto key = load_private_key(keys().ppk_v3, &passphrase);
        if (!key)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_LoadPuttyV3Encrypted)->Unit(benchmark::kMillisecond);

void BM_EncodeEd25519WithPassphrase(benchmark::State& state)
{
    auto key = generate_key(KeyAlgorithm::Ed25519);
    const quorvex::SecretString passphrase("bench-pass");
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_private_key(*key, "c", passphrase));
}
BENCHMARK(BM_EncodeEd25519WithPassphrase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
