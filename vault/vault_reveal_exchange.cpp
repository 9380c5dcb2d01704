#include "vault/vault_reveal_exchange.h"

#include "process/cancellation_token.h"
#include "process/child_process.h"
#include "process/unique_fd.h"
#include "vault/vault_child_environment.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace quillmar::VaultRevealExchange {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, seconds)));
}

// Waits until `fd` is ready for `events`, or has an error or a hang-up to report (the read or
// write that follows tells which). False when the deadline passes, `cancellation` fires or poll
// fails, and for a descriptor poll calls invalid.
bool waitReady(int fd, short events, Clock::time_point deadline,
               const CancellationToken* cancellation) {
    const std::vector<int> cancelFds =
        cancellation != nullptr ? cancellation->waitDescriptors() : std::vector<int>();
    for (;;) {
        if (cancellation != nullptr && cancellation->isCancelled()) {
            return false;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        const auto ms = std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, INT_MAX);
        std::vector<pollfd> entries{{fd, events, 0}};
        for (const int cancelFd : cancelFds) {
            entries.push_back({cancelFd, POLLIN, 0});
        }
        const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(ms));
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        if (ready < 0) {
            return false;
        }
        if (entries.front().revents == 0) {
            continue;  // a cancellation: the check at the top says so
        }
        return (entries.front().revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) != 0;
    }
}

// One end of a fresh pipe moved up to the private range; the low original is closed.
bool raiseToPrivateRange(VaultDescriptorOwnership& ownership, int& fd) {
    const int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, lowestPrivateDescriptor);
    if (raised < 0) {
        return false;
    }
    ownership.adopt(raised);
    ownership.close(fd);
    fd = raised;
    return true;
}

// /dev/null for the child's standard output and error, in the private range like the pipes.
int openPrivateNullDevice(VaultDescriptorOwnership& ownership) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ownership.adopt(fd);
    if (!raiseToPrivateRange(ownership, fd)) {
        ownership.close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<VaultPipePair> makePipe(VaultDescriptorOwnership& ownership) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    ownership.adopt(fds[0]);
    ownership.adopt(fds[1]);
    VaultPipePair pair{fds[0], fds[1]};
    if (!raiseToPrivateRange(ownership, pair.readEnd) ||
        !raiseToPrivateRange(ownership, pair.writeEnd)) {
        ownership.close(pair.readEnd);
        ownership.close(pair.writeEnd);
        return std::nullopt;
    }
    return pair;
}

bool writeVaultFD(int fd, std::string_view data, double timeoutSeconds,
                  const CancellationToken* cancellation) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (!data.empty()) {
        if (!waitReady(fd, POLLOUT, deadline, cancellation)) {
            return false;
        }
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;  // EPIPE included: the child has closed its end or is gone
        }
    }
    return true;
}

std::optional<VaultSecretBuffer> readVaultFD(int fd, std::size_t length, double timeoutSeconds,
                                             const CancellationToken* cancellation) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    // Read in place into zeros, so no other copy of the bytes exists; the buffer wipes itself on
    // the way out of every failure.
    VaultSecretBuffer buffer(std::string(length, '\0'));
    std::size_t filled = 0;
    while (filled < length) {
        if (!waitReady(fd, POLLIN, deadline, cancellation)) {
            return std::nullopt;
        }
        const ssize_t n = ::read(fd, buffer.data() + filled, length - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return std::nullopt;  // end of file before `length` bytes, or an error
        }
    }
    return buffer;
}

std::optional<VaultSecretBuffer> readVaultFDUntilEOF(int fd, std::size_t maximumBytes,
                                                     double timeoutSeconds,
                                                     const CancellationToken* cancellation) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    VaultSecretBuffer collected;
    // Sized once for any secret we accept, so growing never leaves a copy behind.
    collected.reserve(std::min<std::size_t>(maximumBytes, maximumSecretBytes));
    std::array<char, secretChunkBytes> chunk{};
    struct ChunkWipe {
        std::array<char, secretChunkBytes>& bytes;
        ~ChunkWipe() { explicit_bzero(bytes.data(), bytes.size()); }
    } chunkWipe{chunk};

    for (;;) {
        if (!waitReady(fd, POLLIN, deadline, cancellation)) {
            return std::nullopt;
        }
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) {
            return collected;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;
        }
        const auto got = static_cast<std::size_t>(n);
        if (got > maximumBytes - collected.size()) {
            return std::nullopt;
        }
        collected.append(std::string_view(chunk.data(), got));
        explicit_bzero(chunk.data(), got);
    }
}

std::optional<VaultSecretBuffer> runPrivateReveal(const VaultCommandPaths& paths,
                                                  const std::vector<std::string>& arguments,
                                                  std::string_view request,
                                                  std::string_view capability,
                                                  const Deadlines& deadlines,
                                                  const CancellationToken* cancellation) {
    if (arguments != std::vector<std::string>{"vault-private-reveal"}) {
        return std::nullopt;
    }
    std::vector<std::string> environment = VaultChildEnvironment::entries();
    if (environment.empty()) {
        return std::nullopt;
    }
    // A child that closes its end early turns our write into EPIPE, not into the end of the
    // application.
    ScopedSigpipeBlock sigpipeBlock;

    VaultDescriptorOwnership owned;
    const std::optional<VaultPipePair> requestPipe = makePipe(owned);
    const std::optional<VaultPipePair> secretPipe = requestPipe ? makePipe(owned) : std::nullopt;
    const std::optional<VaultPipePair> echoPipe = secretPipe ? makePipe(owned) : std::nullopt;
    const std::optional<VaultPipePair> ackPipe = echoPipe ? makePipe(owned) : std::nullopt;
    const int nullDevice = ackPipe ? openPrivateNullDevice(owned) : -1;
    if (nullDevice < 0) {
        owned.closeAll();
        return std::nullopt;
    }

    const std::optional<pid_t> child =
        spawnChild(paths.nodePath, {paths.controlPath, arguments.front()}, environment,
                   {{requestPipe->readEnd, 0},
                    {nullDevice, 1},
                    {nullDevice, 2},
                    {secretPipe->writeEnd, 3},
                    {echoPipe->writeEnd, 4},
                    {ackPipe->readEnd, 5}});
    // The child's ends are closed here at once, so that its exit or its own close is seen as
    // end of file (or EPIPE) on ours.
    for (const int fd : {requestPipe->readEnd, secretPipe->writeEnd, echoPipe->writeEnd,
                         ackPipe->readEnd, nullDevice}) {
        owned.close(fd);
    }
    if (!child) {
        owned.closeAll();
        return std::nullopt;
    }
    for (const int fd :
         {requestPipe->writeEnd, secretPipe->readEnd, echoPipe->readEnd, ackPipe->writeEnd}) {
        setNonBlocking(fd);
    }

    const ChildTimeoutLadder terminateNow{0.0, deadlines.terminateGraceSeconds,
                                          deadlines.killWaitSeconds};
    // Every failure after the spawn: our ends closed first (a child blocked on one of them sees
    // end of file and may leave by itself), then the ladder.
    const auto giveUp = [&]() -> std::optional<VaultSecretBuffer> {
        sigpipeBlock.noteRaised();
        owned.closeAll();
        stopAndReapChild(*child, terminateNow);
        return std::nullopt;
    };

    if (!writeVaultFD(requestPipe->writeEnd, request, deadlines.stepSeconds, cancellation)) {
        return giveUp();
    }
    owned.close(requestPipe->writeEnd);

    {
        std::optional<VaultSecretBuffer> echo =
            readVaultFD(echoPipe->readEnd, capabilityBytes, deadlines.stepSeconds, cancellation);
        const bool matched = echo && echo->equalsInConstantTime(capability);
        if (echo) {
            echo->zero();
        }
        owned.close(echoPipe->readEnd);
        if (!matched) {
            return giveUp();  // no acknowledgement for a child that could not prove itself
        }
    }

    if (!writeVaultFD(ackPipe->writeEnd, revealAck, deadlines.stepSeconds, cancellation)) {
        return giveUp();
    }
    owned.close(ackPipe->writeEnd);

    std::optional<VaultSecretBuffer> secret = readVaultFDUntilEOF(
        secretPipe->readEnd, maximumSecretBytes, deadlines.stepSeconds, cancellation);
    if (!secret) {
        return giveUp();
    }
    owned.close(secretPipe->readEnd);
    owned.closeAll();

    // The password counts only from a child that then ends well by itself: a tool that fails
    // after writing may have written something that is not the password.
    const ChildStopOutcome stopped = stopAndReapChild(
        *child, {deadlines.exitSeconds, deadlines.terminateGraceSeconds, deadlines.killWaitSeconds},
        cancellation);
    if (!stopped.endedInTime || stopped.waitStatus != 0 || secret->empty()) {
        secret->zero();
        return std::nullopt;
    }
    return secret;
}

}  // namespace quillmar::VaultRevealExchange
