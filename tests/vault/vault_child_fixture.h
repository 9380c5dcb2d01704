#pragma once

// Shared by the runner's and the reveal's tests: each test gets its own HOME (vault children
// receive only HOME and PATH, so HOME is how a test isolates the control tool and how the test
// child finds where to leave its notes), and every test ends with no child left behind.

#include "tests/support/spawned_process.h"
#include "vault/vault_command_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar::testing {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when this process has no child left, collected or not.
inline bool noChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// SIGPIPE neither blocked nor pending on this thread: what a run must leave behind.
inline bool sigpipeUntouched() {
    sigset_t mask;
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return sigismember(&mask, SIGPIPE) == 0 && sigismember(&pending, SIGPIPE) == 0;
}

inline std::string testChildPath() {
    return QUILLMAR_VAULT_TEST_CHILD;
}

inline std::string nodePath() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/node";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "/usr/bin/node";
}

inline std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class VaultChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(home_.str().empty());
        const char* saved = std::getenv("HOME");
        savedHome_ = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("HOME", home_.str().c_str(), 1);
    }

    void TearDown() override {
        EXPECT_TRUE(noChildLeft());
        EXPECT_TRUE(sigpipeUntouched());
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    const std::string& home() const { return homePath_; }

    // The test child playing the control tool in `mode`.
    static VaultCommandPaths testChild(const std::string& mode) { return {testChildPath(), mode}; }
    static VaultCommandPaths controlTool() {
        return {nodePath(), std::string(QUILLMAR_SOURCE_DIR) + "/packaging/macos/control.mjs"};
    }

  private:
    TemporaryDirectory home_;
    std::string homePath_ = home_.str();
    std::optional<std::string> savedHome_;
};

}  // namespace quillmar::testing
