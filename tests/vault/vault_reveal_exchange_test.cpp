// The descriptor steps of the reveal exchange on plain pipes, and the spawn plan they rely on.

#include "vault/vault_reveal_exchange.h"
#include "process/child_process.h"
#include "vault/vault_descriptor_ownership.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar {
namespace {

namespace Exchange = VaultRevealExchange;
using Clock = std::chrono::steady_clock;

// Elapsed wall time as fractional seconds on the monotonic clock, so the deadline bounds below are
// not disturbed by changes to the system clock.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pipe holding `bytes`, its write end closed unless `keepOpen`.
class FilledPipe {
  public:
    explicit FilledPipe(const std::string& bytes, bool keepOpen = false) {
        int fds[2];
        // If pipe2 fails, both ends stay -1, and the destructor and closeWriteEnd then close
        // nothing.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd_ = fds[0];
            writeEnd_ = fds[1];
            // A single write is enough with no reader attached: the largest fill here, 50000
            // bytes, fits within a default Linux pipe buffer of 64 KiB.
            EXPECT_EQ(::write(writeEnd_, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            if (!keepOpen) {
                // Closing the write end now is what lets the reader see end of file once the bytes
                // are drained.
                closeWriteEnd();
            }
        }
    }
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;
    ~FilledPipe() {
        closeWriteEnd();
        if (readEnd_ >= 0) {
            ::close(readEnd_);
        }
    }
    int readEnd() const { return readEnd_; }
    int writeEnd() const { return writeEnd_; }
    // Resetting to -1 makes a second call, and the destructor's own call, a no-op, so a test may
    // close early.
    void closeWriteEnd() {
        if (writeEnd_ >= 0) {
            ::close(writeEnd_);
            writeEnd_ = -1;
        }
    }

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

// Turns the secret buffer into an optional string so that EXPECT_EQ can compare it with, and
// print, the expected case.
std::optional<std::string> text(const std::optional<VaultSecretBuffer>& bytes) {
    return bytes ? std::optional<std::string>(bytes->view()) : std::nullopt;
}

TEST(VaultRevealStreams, ReadExactLengthNeedsEveryByte) {
    struct Case {
        std::string written;
        std::size_t length;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {std::string(32, 'c'), 32, std::string(32, 'c')},
        {std::string(31, 'c'), 32, std::nullopt},  // end of file one byte short
        {"", 32, std::nullopt},
        {std::string(33, 'c'), 32, std::string(32, 'c')},  // the rest stays in the pipe
        {"anything", 0, ""},
    };
    for (const Case& c : cases) {
        FilledPipe pipe(c.written);
        // The deadline is 1 s, but every case ends sooner: the written end is closed, so a read
        // either fills or meets end of file.
        EXPECT_EQ(text(Exchange::readVaultFD(pipe.readEnd(), c.length, 1.0)), c.read)
            << c.written.size() << " of " << c.length;
    }
}

// 12288 is three 4096-byte chunks. 12289 and 50000 run past it, and 4096 against 4095 overflows in
// the first chunk, so only totals at or under the maximum are accepted.
TEST(VaultRevealStreams, ReadUntilEndOfFileStopsAtTheMaximum) {
    struct Case {
        std::size_t written;
        std::size_t maximum;
        bool accepted;
    };
    // Across several 4,096-byte chunks, the last one partial or exactly full.
    for (const Case c :
         {Case{0, 10, true}, Case{10, 10, true}, Case{11, 10, false}, Case{12288, 12288, true},
          Case{12289, 12288, false}, Case{4096, 4095, false}, Case{50000, 12288, false}}) {
        FilledPipe pipe(std::string(c.written, 's'));
        const std::optional<VaultSecretBuffer> read =
            Exchange::readVaultFDUntilEOF(pipe.readEnd(), c.maximum, 1.0);
        ASSERT_EQ(read.has_value(), c.accepted) << c.written << " of at most " << c.maximum;
        if (read) {
            EXPECT_EQ(read->view(), std::string(c.written, 's'));
        }
    }
}

// Two 0.3 s deadlines run back to back, so the reads together must take at least 0.6 s and stay
// well under 2 s.
TEST(VaultRevealStreams, EachStepGivesUpAtItsDeadline) {
    // A writer that stays but says nothing, and a reader that stays but takes nothing.
    FilledPipe silent("abc", /*keepOpen=*/true);
    auto start = Clock::now();
    EXPECT_FALSE(Exchange::readVaultFD(silent.readEnd(), 32, 0.3));
    EXPECT_FALSE(Exchange::readVaultFDUntilEOF(silent.readEnd(), 100, 0.3));
    const double reads = secondsSince(start);
    EXPECT_GE(reads, 0.6);
    EXPECT_LT(reads, 2.0);

    // An empty pipe whose write end stays open, so the 2 MiB write (2 << 20 bytes) can never
    // drain, because nobody reads.
    FilledPipe full("", /*keepOpen=*/true);
    ::fcntl(full.writeEnd(), F_SETFL, O_NONBLOCK);
    start = Clock::now();
    EXPECT_FALSE(Exchange::writeVaultFD(full.writeEnd(), std::string(2 << 20, 'w'), 0.3));
    EXPECT_GE(secondsSince(start), 0.3);
    EXPECT_LT(secondsSince(start), 2.0);
}

// The read end is closed before any write, so the write meets a reader that is gone.
TEST(VaultRevealStreams, WritingToAGoneReaderFailsWithoutSignal) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    {
        ScopedSigpipeBlock block;
        EXPECT_FALSE(Exchange::writeVaultFD(fds[1], Exchange::revealAck, 1.0));
        EXPECT_TRUE(Exchange::writeVaultFD(fds[1], "", 1.0)) << "nothing to write succeeds";
        block.noteRaised();
    }
    ::close(fds[1]);
    // After the block ends, SIGPIPE must not be left pending, or unblocking it would deliver the
    // signal to the test process.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Both pipe ends must be recorded as owned, sit at or above lowestPrivateDescriptor, and carry
// FD_CLOEXEC. After closeAll, fcntl on either end fails with -1.
TEST(VaultRevealStreams, PipesLiveHighWithCloseOnExecAndAreOwned) {
    VaultDescriptorOwnership owned;
    const std::optional<VaultPipePair> pipe = Exchange::makePipe(owned);
    ASSERT_TRUE(pipe.has_value());
    EXPECT_EQ(owned.owned(), (std::set<int>{pipe->readEnd, pipe->writeEnd}));
    for (const int fd : {pipe->readEnd, pipe->writeEnd}) {
        EXPECT_GE(fd, Exchange::lowestPrivateDescriptor);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    owned.closeAll();
    EXPECT_EQ(::fcntl(pipe->readEnd, F_GETFD), -1);
    EXPECT_EQ(::fcntl(pipe->writeEnd, F_GETFD), -1);
}

// Each plan pairs a source descriptor with a child number. A valid plan covers 0 through N once
// each from open descriptors, and a refused plan makes spawnChild return no value.
TEST(SpawnChildPlan, MustGiveEachOfZeroToNOnceFromAnOpenDescriptor) {
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<std::vector<ChildDescriptor>> refused = {
        {{fd, 0}, {fd, 2}},           // a gap
        {{fd, 0}, {fd, 0}},           // twice the same number
        {{fd, 0}, {-1, 1}},           // nothing to give
        {{fd, 1}, {fd, 2}, {fd, 3}},  // does not start at 0
    };
    for (const std::vector<ChildDescriptor>& plan : refused) {
        EXPECT_FALSE(spawnChild("/bin/true", {}, std::vector<std::string>{}, plan).has_value());
    }
    ::close(fd);
}

}  // namespace
}  // namespace quillmar
