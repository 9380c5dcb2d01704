// The single-instance rules with the real launcher binary, as a user starts it.

#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SpawnedProcess;

class LauncherBinary : public ::testing::Test {
  protected:
    SpawnedProcess launch(const std::string& selfCheck = {}) {
        std::vector<std::string> env = {"HOME=" + home_.str(), "QT_QPA_PLATFORM=offscreen",
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        if (!selfCheck.empty()) {
            env.push_back("QUILLMAR_SELFCHECK=" + selfCheck);
        }
        // Run from an empty directory: the control tool is not found there, which does not
        // matter for these tests and keeps them from touching any real state.
        return SpawnedProcess({QUILLMAR_LAUNCHER_PATH}, env, home_.str());
    }
    fs::path lockPath() const {
        return home_.path() / "Library/Application Support/Quillmar Browser/launcher.lock";
    }
    // The first instance is up once it holds the lock file.
    static void waitUntilRunning(SpawnedProcess& p) { p.waitForExit(1500ms); }

    testing::TemporaryDirectory home_;
};

TEST_F(LauncherBinary, SecondLaunchExitsZeroAtOnceAndTheFirstKeepsRunning) {
    SpawnedProcess first = launch();
    ASSERT_TRUE(first.started());
    waitUntilRunning(first);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(fs::exists(lockPath()));

    const auto start = std::chrono::steady_clock::now();
    SpawnedProcess second = launch();
    EXPECT_EQ(second.waitForExit(1s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(first.running());
}

TEST_F(LauncherBinary, SymbolicLinkInPlaceOfTheLockExitsZero) {
    fs::create_directories(lockPath().parent_path());
    fs::create_symlink(home_.path() / "target", lockPath());
    SpawnedProcess launcher = launch();
    EXPECT_EQ(launcher.waitForExit(2s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(home_.path() / "target"));
}

TEST_F(LauncherBinary, SelfCheckInstancesRunSideBySideWithoutTheLock) {
    SpawnedProcess first = launch("1");
    SpawnedProcess second = launch("1");
    waitUntilRunning(first);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_FALSE(fs::exists(lockPath().parent_path()));
}

TEST_F(LauncherBinary, AnyOtherSelfCheckValueTakesTheLock) {
    SpawnedProcess first = launch("true");
    waitUntilRunning(first);
    ASSERT_TRUE(first.running());
    EXPECT_TRUE(fs::exists(lockPath()));
    SpawnedProcess second = launch("0");
    EXPECT_EQ(second.waitForExit(1s), std::optional<int>(0));
}

}  // namespace
}  // namespace quillmar
