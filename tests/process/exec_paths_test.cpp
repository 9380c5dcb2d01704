/*
 * Checks where resolveExecPaths finds the node runtime and control.mjs: when both files exist
 * under the bundle's Contents/Resources it returns those; with the script missing, node falls back
 * to a system path and the script to packaging/macos under the given working directory, or the
 * current one by default. applicationBundlePath maps an executable path to its .app bundle or its
 * own directory.
 */
#include "process/exec_paths.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quillmar {
namespace {

namespace fs = std::filesystem;

class ExecPathsTest : public ::testing::Test {
  protected:
    // Parent directories are created, and owner_all makes the file executable, so a check for an
    // executable file finds it.
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    testing::TemporaryDirectory temp_;
    const fs::path root_ = temp_.path();
};

// The expected fallback on this machine: the first executable of the two candidates, else
// /usr/bin/node.
std::string systemNode() {
    for (const char* candidate : {"/opt/homebrew/bin/node", "/usr/local/bin/node"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "/usr/bin/node";
}

TEST_F(ExecPathsTest, BundledRuntimeAndScriptWinWhenBothExist) {
    const fs::path bundle = root_ / "Quillmar Browser.app";
    touch(bundle / "Contents/Resources/runtime/bin/node");
    touch(bundle / "Contents/Resources/macos/control.mjs");
    const ExecPaths paths = resolveExecPaths(bundle.string(), "/somewhere");
    EXPECT_EQ(paths.nodePath, (bundle / "Contents/Resources/runtime/bin/node").string());
    EXPECT_EQ(paths.controlPath, (bundle / "Contents/Resources/macos/control.mjs").string());
}

TEST_F(ExecPathsTest, FallsBackToSystemNodeAndWorkingDirectoryScript) {
    const fs::path bundle = root_ / "bundle";
    touch(bundle / "Contents/Resources/runtime/bin/node");  // the script is missing
    const ExecPaths paths = resolveExecPaths(bundle.string(), root_.string());
    EXPECT_EQ(paths.nodePath, systemNode());
    // The script is not checked: a missing one shows later as a failed command.
    EXPECT_EQ(paths.controlPath, (root_ / "packaging/macos/control.mjs").string());
}

// The working directory is restored right after the two calls, so later tests run from the
// original one; canonical paths are compared, so a temporary directory reached through a symlink
// still matches.
TEST_F(ExecPathsTest, FollowsTheWorkingDirectoryEveryTime) {
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    const ExecPaths first = resolveExecPaths();
    fs::create_directories(root_ / "other");
    fs::current_path(root_ / "other");
    const ExecPaths second = resolveExecPaths();
    fs::current_path(cwd);
    EXPECT_EQ(first.controlPath, fs::canonical(root_).string() + "/packaging/macos/control.mjs");
    EXPECT_EQ(second.controlPath,
              fs::canonical(root_ / "other").string() + "/packaging/macos/control.mjs");
}

TEST(ApplicationBundlePath, MacStyleBundleOrExecutableDirectory) {
    // Only a path inside .app/Contents/MacOS gives the bundle; otherwise the executable's
    // directory, even when that directory is named MacOS.
    EXPECT_EQ(applicationBundlePath("/Applications/Q.app/Contents/MacOS/q"), "/Applications/Q.app");
    EXPECT_EQ(applicationBundlePath("/opt/quillmar/bin/quillmar-launcher"), "/opt/quillmar/bin");
    EXPECT_EQ(applicationBundlePath("/x/MacOS/q"), "/x/MacOS");
}

}  // namespace
}  // namespace quillmar
