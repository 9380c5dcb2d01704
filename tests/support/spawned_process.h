/*
 * Starts a child process with a chosen environment, working directory and log file, and keeps its
 * pid so it can be waited for or ended. The constructor copies this process's environment, applies
 * the overrides and spawns with stdin on /dev/null and stdout and stderr both on one log.
 * waitForExit polls without blocking and caches the status, and running and stop are built on it.
 * The destructor calls stop, so a started child is terminated and reaped when its handle goes out
 * of scope. TemporaryDirectory makes a unique directory and removes it recursively when it goes
 * out of scope.
 */
#pragma once

// Test support: a child process that runs alongside the test (the launcher binary, Xvfb, trayer),
// with the environment the test gives it. Killed and reaped when the handle goes away.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The calling process's environment, which the constructor copies before applying `env`.
extern char** environ;

namespace quillmar::testing {

class SpawnedProcess {
  public:
    // `env` entries ("NAME=value") replace or add to this process's environment. Output goes to
    // /dev/null unless `logPath` is given.
    SpawnedProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
                   const std::string& workingDirectory = {}, const std::string& logPath = {}) {
        // An inherited entry is dropped when any override has the same name before its '=', and
        // the overrides are appended after the inherited entries. For example, with HOME=/a
        // inherited and HOME=/b given, only HOME=/b is passed.
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& override : env) {
                replaced = replaced || override.substr(0, override.find('=')) == name;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        environment.insert(environment.end(), env.begin(), env.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string log = logPath.empty() ? "/dev/null" : logPath;
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // Stderr is made a duplicate of descriptor 1, so both streams go to the same log or to
        // /dev/null.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!workingDirectory.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        }
        // These pointers point into the strings of `argv` and `environment`, which stay alive
        // until posix_spawnp returns.
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawnp searches PATH for args[0]. When spawning fails, pid_ is -1, so started() is
        // false and stop() does nothing.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    ~SpawnedProcess() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit status once the process has ended within `timeout`, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        if (exitStatus_) {
            return exitStatus_;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The do-while checks at least once, so a zero timeout (as used by running) still collects
        // a child that has already exited.
        do {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                // This is shell-style: the exit code for a normal exit, or 128 plus the signal
                // number when the child was killed.
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitStatus_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    bool running() { return !waitForExit(std::chrono::milliseconds(0)).has_value(); }

    // The child is asked to end with SIGTERM and gets 3 seconds, then is killed with SIGKILL and
    // waited for again, so it is reaped rather than left as a zombie.
    void stop() {
        if (pid_ <= 0 || exitStatus_) {
            return;
        }
        ::kill(pid_, SIGTERM);
        if (!waitForExit(std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            waitForExit(std::chrono::seconds(3));
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// A fresh temporary directory, removed with everything in it.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the pattern in place. On failure path_ stays empty, which
        // callers can check through str().
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        std::error_code ec;
        // The error_code overload reports failures through `ec`, so this destructor does not
        // throw.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace quillmar::testing
