#pragma once

// How the vault window runs the control tool. Two ways, both blocking the calling thread (a
// worker, never the main thread):
// - run: an ordinary vault command (a list, a mutation) with an optional secret on standard
//   input, an optional bounded capture of standard output and a fixed time-out ladder;
// - reveal: the one-shot password reveal over the private descriptors of the reveal exchange.
//
// Unlike the launcher's own runner, a vault child gets only HOME and a fixed PATH, its standard
// error is thrown away unless a run asks for a little of it (a mutation, whose refusal the window
// shows as a hint), its output stays bytes in a secret buffer (a list names credentials), and a
// time-out is a flag beside the real status.

#include "process/child_process.h"
#include "process/exec_paths.h"
#include "vault/vault_secret_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The Node.js runtime and the control script a vault command runs.
using VaultCommandPaths = ExecPaths;

// How the child of a run ended, as far as this process saw it.
enum class VaultChildTermination {
    notCollected,  // nothing ran, or a child that was stopped had not been collected yet
    exited,        // it left by itself; status is its exit code
    signaled,      // a signal ended it (one of ours after a time-out or a cancel, or another's);
                   // status is the signal number
};

struct BoundedVaultProcessResult {
    // The child's exit code, or the signal number when a signal ended it (also for a child this
    // runner stopped); -1 when no child could be started or a stopped child was not collected.
    // `termination` tells an exit code 15 from SIGTERM.
    std::int32_t status = -1;
    VaultChildTermination termination = VaultChildTermination::notCollected;
    // Standard output, at most `outputLimit` bytes; empty when not captured, when the child
    // wrote nothing, or after a time-out.
    VaultSecretBuffer output;
    // The child had not ended when the first wait ran out; it was then stopped.
    bool timedOut = false;
    // At least one byte of standard output was dropped because of `outputLimit`.
    bool outputLimitExceeded = false;
    // The application gave the work up (quit) and the child was stopped; nothing to report.
    bool cancelled = false;
    // What the child wrote on standard error, when the run asked for it: at most
    // `RunOptions::errorCaptureBytes` of it, every echo of the standard input masked, then
    // cleaned (sanitizeError). Empty otherwise.
    std::string errorText;

    // The command did what it was asked: it left by itself with exit code 0, in time, and the
    // application did not give it up.
    bool succeeded() const {
        return termination == VaultChildTermination::exited && status == 0 && !timedOut &&
               !cancelled;
    }
    // What it printed may be used: it succeeded and nothing was dropped beyond the cap.
    bool outputUsable() const { return succeeded() && !outputLimitExceeded; }
};

namespace VaultCommandRunner {

// The wait before the child is asked to stop; every caller passes it.
inline constexpr double defaultTimeoutSeconds = 15.0;
// The cap of the window's list commands.
inline constexpr std::size_t listOutputLimit = 524288;
// How much of a mutation's standard error is kept: a refusal is one line or two.
inline constexpr std::size_t mutationErrorCaptureBytes = 4096;
// After the time-out: SIGTERM, this long, SIGKILL, this long again.
inline constexpr double terminateGraceSeconds = 1.0;
inline constexpr double killWaitSeconds = 1.0;

struct RunOptions {
    // Written to standard input and followed by end of file (an empty one is closed at once);
    // the caller keeps it and wipes it afterwards. Without it standard input is the null device.
    const VaultSecretBuffer* input = nullptr;
    // Without it standard output goes to the null device.
    bool captureOutput = false;
    std::size_t outputLimit = 0;
    // Standard error is kept up to this many bytes (beyond the length of `input`, so that a tool
    // that echoes its input is caught whole and masked); 0 sends it to the null device.
    std::size_t errorCaptureBytes = 0;
    double timeoutSeconds = defaultTimeoutSeconds;
    // Lets the application's command pool stop the run on quit or when it is superseded.
    ChildCancellation cancellation;
};

// Runs `paths.nodePath` with `paths.controlPath` and `arguments` (never empty). Use the output
// only when outputUsable(); a mutation did its work when succeeded().
BoundedVaultProcessResult run(const VaultCommandPaths& paths,
                              const std::vector<std::string>& arguments, const RunOptions& options);

// The list commands' way: captured output up to listOutputLimit.
inline RunOptions listOptions(const ChildCancellation& cancellation = {}) {
    return {.captureOutput = true, .outputLimit = listOutputLimit, .cancellation = cancellation};
}
// A mutation's way: `input` on standard input, output thrown away, what it says on standard
// error kept for the window's hint.
inline RunOptions mutationOptions(const VaultSecretBuffer* input,
                                  const ChildCancellation& cancellation = {}) {
    return {.input = input,
            .errorCaptureBytes = mutationErrorCaptureBytes,
            .cancellation = cancellation};
}

// The password of one credential, or nothing: a refused realm, stamp or account, no random
// bytes, any failure of the exchange, or `cancellation` firing (the child is then stopped at
// once). The caller owns the buffer and zeroes it when the reveal is cleared.
std::optional<VaultSecretBuffer> reveal(const VaultCommandPaths& paths, std::string_view realmId,
                                        std::string_view realmCreatedAt, std::string_view account,
                                        const ChildCancellation& cancellation = {});

}  // namespace VaultCommandRunner

}  // namespace quillmar
