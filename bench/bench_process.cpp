// runSubprocess against a bare posix_spawn + waitpid of the same child, measured alternately in
// the same run so machine noise hits both; the "ratio" counter is ours / bare.

#include "process/run_subprocess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed this so the child inherits the benchmark's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The least a caller can do: spawn, read standard output to its end, wait.
void bareSpawn(const std::vector<std::string>& argv) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the child writes only through the copy that
    // adddup2 makes onto its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[65536];
    // Draining to the end lets a child that writes more than a pipe buffer holds finish instead of
    // blocking.
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void compare(benchmark::State& state, const std::vector<std::string>& argv) {
    // runSubprocess takes the program apart from its arguments:
    // {"/usr/bin/head","-c","102400","/dev/zero"} gives head plus three arguments.
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    double bareSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bareSpawn(argv);
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(quillmar::runSubprocess(argv[0], args));
        auto t2 = Clock::now();
        bareSeconds += std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only our time is reported as the iteration time; the bare run appears only in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bareSeconds / n * 1e6;
    state.counters["ours_us"] = oursSeconds / n * 1e6;
    state.counters["ratio"] = oursSeconds / bareSeconds;
}

void BM_True(benchmark::State& state) {
    compare(state, {"/bin/true"});
}
void BM_Write100KB(benchmark::State& state) {
    compare(state, {"/usr/bin/head", "-c", "102400", "/dev/zero"});
}

}  // namespace

BENCHMARK(BM_True)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_Write100KB)->UseManualTime()->MinTime(2.0);
