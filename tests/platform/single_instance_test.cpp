/*
 * Tests the single-instance lock under a fresh HOME. It must create its directory chain and lock
 * file with private modes and hold an flock on the file. It is refused when another descriptor
 * holds the lock or when the lock path is a symlink. Only the exact value "1" of
 * QUILLMAR_SELFCHECK skips it. homeDirectory still yields an absolute path when HOME is unset.
 */
#include "platform/single_instance.h"

#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own process (ctest starts one per test), so the lock a test takes is
// released when it ends. HOME is pointed at a fresh directory.
class SingleInstanceLock : public ::testing::Test {
  protected:
    // An inherited QUILLMAR_SELFCHECK=1 would turn every acquisition into a skip, so it is
    // cleared.
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        ::unsetenv("QUILLMAR_SELFCHECK");
    }
    testing::TemporaryDirectory home_;
};

// lstat reports the link itself, not its target. The 07777 mask keeps the permission bits plus
// setuid, setgid and sticky. If lstat fails, the zeroed struct yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(SingleInstanceLock, CreatesPrivateDirectoryAndFileAndHoldsTheLock) {
    ::umask(022);
    ASSERT_EQ(tryAcquireSingleInstanceLock(), LockOutcome::acquired);
    const fs::path dir = home_.path() / "Library/Application Support/Quillmar Browser";
    EXPECT_EQ(lockFilePath(), (dir / "launcher.lock").string());
    EXPECT_EQ(modeOf(home_.path() / "Library"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "launcher.lock"), 0600u);
    ASSERT_TRUE(lockFd().has_value());

    // Another open file description cannot take it while this process holds it.
    const int other = ::open(lockFilePath().c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    // flock locks belong to open file descriptions, so a second open in the same process still
    // conflicts.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(SingleInstanceLock, HeldElsewhereOrUnopenableIsRefused) {
    const fs::path dir = home_.path() / "Library/Application Support/Quillmar Browser";
    fs::create_directories(dir);
    const int holder = ::open((dir / "launcher.lock").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(tryAcquireSingleInstanceLock(), LockOutcome::heldElsewhere);
    ::close(holder);
    // After a refusal, no descriptor is kept.
    EXPECT_FALSE(lockFd().has_value());

    fs::remove(dir / "launcher.lock");
    fs::create_symlink(home_.path() / "elsewhere", dir / "launcher.lock");
    // A dangling symlink in place of the lock file yields unavailable, not acquired.
    EXPECT_EQ(tryAcquireSingleInstanceLock(), LockOutcome::unavailable);
    EXPECT_FALSE(fs::exists(home_.path() / "elsewhere"));  // the link was not followed
}

TEST_F(SingleInstanceLock, OnlyTheExactValueOneSkipsTheLock) {
    struct Case {
        const char* value;
        LockOutcome expected;
    };
    // The cases run in order in one process. After "true" takes the lock, "0" and " 1" still
    // expect acquired.
    for (const Case c :
         {Case{"1", LockOutcome::skippedForSelfCheck}, Case{"true", LockOutcome::acquired},
          Case{"0", LockOutcome::acquired}, Case{" 1", LockOutcome::acquired}}) {
        ::setenv("QUILLMAR_SELFCHECK", c.value, 1);
        EXPECT_EQ(tryAcquireSingleInstanceLock(), c.expected) << c.value;
    }
}

TEST(HomeDirectory, FallsBackToThePasswordDatabase) {
    const std::string saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    const std::string home = homeDirectory();
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(home.empty());
    EXPECT_EQ(home.front(), '/');
}

}  // namespace
}  // namespace quillmar
