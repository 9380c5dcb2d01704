#pragma once

// The parent's side of the private reveal exchange, step by step. The control tool is started
// with this descriptor plan:
//
//   0  parent -> child  the private reveal request, then end of file
//   1  the null device
//   2  the null device
//   3  child -> parent  the password (1 to 12,288 bytes), then end of file
//   4  child -> parent  exactly the 32 capability bytes read from the request (the echo)
//   5  parent -> child  revealAck then end of file, sent only after the echo matched
//
// The echo proves that the process reading the request is the one holding descriptor 4, and the
// acknowledgement tells it that we are the one who sent it; only then does the password travel.
// Every step has its own deadline, every buffer that held the capability or the password is
// wiped on every path, and the child is collected on every path.

#include "vault/vault_command_runner.h"
#include "vault/vault_descriptor_ownership.h"
#include "vault/vault_secret_buffer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

class CancellationToken;

// The two ends of one pipe.
struct VaultPipePair {
    int readEnd = -1;
    int writeEnd = -1;
};

namespace VaultRevealExchange {

inline constexpr std::string_view revealAck = "KVSPNWUM-BOH-9";
// Pipe ends and the null device are kept at or above this number, far from the numbers the
// child's plan dup2s onto, whatever the application already has open.
inline constexpr int lowestPrivateDescriptor = 32;
inline constexpr std::size_t maximumRequestBytes = 16384;
inline constexpr std::size_t capabilityBytes = 32;
inline constexpr std::size_t maximumSecretBytes = 12288;
inline constexpr std::size_t secretChunkBytes = 4096;

struct Deadlines {
    // Each of writing the request, reading the echo, writing the acknowledgement and reading
    // the secret.
    double stepSeconds = 10.0;
    // The child's exit after it closed the secret's pipe.
    double exitSeconds = 10.0;
    // The ladder for a child given up on: SIGTERM, this long for it to go, then SIGKILL and
    // this long before the reaper thread takes over.
    double terminateGraceSeconds = 1.0;
    double killWaitSeconds = 2.0;
};

// A pipe whose ends are moved to the lowest free numbers >= lowestPrivateDescriptor with
// close-on-exec, both adopted by `ownership` as soon as they exist. Nothing (and nothing left
// open) on failure.
std::optional<VaultPipePair> makePipe(VaultDescriptorOwnership& ownership);

// Writes all of `data` to `fd` within `timeoutSeconds`. False when the deadline passes, the
// reader has gone (EPIPE: the caller holds a ScopedSigpipeBlock) or the write fails otherwise.
// Empty data succeeds at once. Each of these gives up as soon as `cancellation` fires.
bool writeVaultFD(int fd, std::string_view data, double timeoutSeconds,
                  const CancellationToken* cancellation = nullptr);

// Exactly `length` bytes from `fd` within `timeoutSeconds`; nothing on end of file before
// that, an error or the deadline, and what was read is wiped.
std::optional<VaultSecretBuffer> readVaultFD(int fd, std::size_t length, double timeoutSeconds,
                                             const CancellationToken* cancellation = nullptr);

// Everything `fd` gives until end of file within `timeoutSeconds`, at most `maximumBytes`; one
// byte more, an error or the deadline gives nothing, and what was read is wiped.
std::optional<VaultSecretBuffer> readVaultFDUntilEOF(
    int fd, std::size_t maximumBytes, double timeoutSeconds,
    const CancellationToken* cancellation = nullptr);

// The whole exchange with one child. `arguments` must be exactly the one word
// "vault-private-reveal"; `request` is the private request carrying `capability`. Nothing on
// any failure; the password otherwise. Neither argument is copied anywhere but into the pipe.
// A `cancellation` that fires ends the exchange at its next step, and the child is stopped.
std::optional<VaultSecretBuffer> runPrivateReveal(const VaultCommandPaths& paths,
                                                  const std::vector<std::string>& arguments,
                                                  std::string_view request,
                                                  std::string_view capability,
                                                  const Deadlines& deadlines = {},
                                                  const CancellationToken* cancellation = nullptr);

}  // namespace VaultRevealExchange

}  // namespace quillmar
