// The vault runner and the reveal exchange against the least a caller could do with the same
// child, measured alternately in the same run so machine noise hits both; the "ratio" counter
// is ours / bare.
//
// - BM_RunListOutput: VaultCommandRunner::run capturing a 524,288-byte output (the list cap)
//   against posix_spawn + read to end of file + waitpid of the same writer.
// - BM_RevealExchange: one whole private reveal (pipes in the private range, capability,
//   request, echo, acknowledgement, secret, exit) against spawning the same reveal child with
//   nothing to exchange and reading its secret.

#include "vault/vault_child_environment.h"
#include "vault/vault_command_runner.h"
#include "vault/vault_reveal_exchange.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace Runner = quillmar::VaultCommandRunner;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Spawns argv with descriptors 0 to `descriptors` - 1 on /dev/null except `childWritesTo`, a
// pipe, reads that pipe to its end and waits. The child gets the vault children's environment,
// as ours does: a shell starts measurably slower with a desktop session's whole environment.
void bareSpawnAndRead(const std::vector<std::string>& argv, int childWritesTo, int descriptors) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < descriptors; ++fd) {
        posix_spawn_file_actions_adddup2(&actions, fd == childWritesTo ? fds[1] : null, fd);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    static const std::vector<std::string> environment = quillmar::VaultChildEnvironment::entries();
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(null);
    char buffer[65536];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void report(benchmark::State& state, double bareSeconds, double oursSeconds) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bareSeconds / n * 1e6;
    state.counters["ours_us"] = oursSeconds / n * 1e6;
    state.counters["ratio"] = oursSeconds / bareSeconds;
}

void BM_RunListOutput(benchmark::State& state) {
    const std::vector<std::string> argv = {"/usr/bin/head", "-c", "524288", "/dev/zero"};
    const quillmar::VaultCommandPaths paths{argv[0], argv[1]};
    const std::vector<std::string> arguments(argv.begin() + 2, argv.end());
    double bareSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bareSpawnAndRead(argv, 1, 3);
        bareSeconds += since(start);
        start = Clock::now();
        const quillmar::BoundedVaultProcessResult r =
            Runner::run(paths, arguments, Runner::listOptions());
        const double ours = since(start);
        if (r.status != 0 || r.output.size() != Runner::listOutputLimit || r.outputLimitExceeded) {
            state.SkipWithError("the runner did not capture the whole output");
            break;
        }
        oursSeconds += ours;
        state.SetIterationTime(ours);
    }
    report(state, bareSeconds, oursSeconds);
}

// A reveal child in plain sh: echoes the request's last 32 bytes, waits for the end of the
// acknowledgement, writes the secret and leaves. Without an exchange (every descriptor but 3
// on /dev/null) it runs straight through.
const char* const kRevealChildScript =
    "tail -c 32 >&4\n"
    "exec 4>&-\n"
    "cat <&5 >/dev/null\n"
    "printf 'correct horse battery staple' >&3\n"
    "exec 3>&-\n";

void BM_RevealExchange(benchmark::State& state) {
    char pattern[] = "/tmp/quillmar-bench-vault-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::filesystem::path dir(pattern);
    const std::string script = (dir / "reveal_child.sh").string();
    std::ofstream(script) << kRevealChildScript;
    const std::vector<std::string> argv = {"/bin/sh", script, "vault-private-reveal"};
    const quillmar::VaultCommandPaths paths{argv[0], argv[1]};

    const std::string capability = "0123456789abcdef0123456789ABCDEF";
    std::string request = "QBR1";
    request += std::string("\x02\x00\x05\x00\x09\x00\x18", 7);
    request += "localcrm-alice2024-03-01T08:00:00.000Z" + capability;

    double bareSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bareSpawnAndRead(argv, 3, 6);
        bareSeconds += since(start);
        start = Clock::now();
        const std::optional<quillmar::VaultSecretBuffer> secret =
            quillmar::VaultRevealExchange::runPrivateReveal(paths, {"vault-private-reveal"},
                                                            request, capability);
        const double ours = since(start);
        if (!secret || secret->view() != "correct horse battery staple") {
            state.SkipWithError("the exchange did not reveal the secret");
            break;
        }
        oursSeconds += ours;
        state.SetIterationTime(ours);
    }
    report(state, bareSeconds, oursSeconds);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_RunListOutput)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_RevealExchange)->UseManualTime()->MinTime(2.0);
