#include "vault/vault_command_runner.h"

#include "process/error_sanitizer.h"
#include "process/run_subprocess.h"
#include "process/secret_bytes.h"
#include "vault/vault_child_environment.h"
#include "vault/vault_gui_contract.h"
#include "vault/vault_reveal_exchange.h"

#include <cerrno>
#include <limits>
#include <utility>

#include <sys/random.h>

namespace quillmar::VaultCommandRunner {
namespace {

// The capability comes from the kernel's generator; a short read only happens on a signal.
bool fillRandom(char* bytes, std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t n = ::getrandom(bytes + filled, length - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

BoundedVaultProcessResult run(const VaultCommandPaths& paths,
                              const std::vector<std::string>& arguments,
                              const RunOptions& runOptions) {
    const VaultSecretBuffer* input = runOptions.input;
    const bool captureOutput = runOptions.captureOutput;
    const std::size_t outputLimit = runOptions.outputLimit;
    BoundedVaultProcessResult result;
    std::vector<std::string> environment = VaultChildEnvironment::entries();
    if (environment.empty()) {
        return result;  // a home that cannot be written as HOME=...: nothing is started
    }

    ChildRunOptions options;
    options.execPath = paths.nodePath;
    options.args.reserve(arguments.size() + 1);
    options.args.push_back(paths.controlPath);
    options.args.insert(options.args.end(), arguments.begin(), arguments.end());
    options.environment = std::move(environment);
    if (input != nullptr) {
        options.inputMode = ChildStreamMode::pipe;
        options.input = input->view();
    } else {
        options.inputMode = ChildStreamMode::nullDevice;
    }
    options.outputMode = captureOutput ? ChildStreamMode::pipe : ChildStreamMode::nullDevice;
    const std::size_t errorCap =
        runOptions.errorCaptureBytes == 0
            ? 0
            : runOptions.errorCaptureBytes + (input != nullptr ? input->size() : 0);
    options.errorMode = errorCap > 0 ? ChildStreamMode::pipe : ChildStreamMode::nullDevice;
    // One byte beyond the limit is kept so that an output of exactly `outputLimit` bytes can be
    // told from a longer one; that byte is cut off again below.
    options.outputCapBytes = !captureOutput ? 0
                             : outputLimit < std::numeric_limits<std::size_t>::max()
                                 ? outputLimit + 1
                                 : outputLimit;
    options.errorCapBytes = errorCap;
    options.ladder.timeoutSeconds = runOptions.timeoutSeconds;
    options.ladder.terminateGraceSeconds = terminateGraceSeconds;
    options.ladder.killWaitSeconds = killWaitSeconds;
    options.cancellation = runOptions.cancellation;
    // A list names credentials; the engine sizes the capture once and wipes what it drops.
    options.capturesAreSecret = true;

    ChildRunOutcome outcome = runChild(options);
    if (outcome.status >= 0) {
        result.termination =
            outcome.signaled ? VaultChildTermination::signaled : VaultChildTermination::exited;
    }
    switch (outcome.end) {
        case ChildRunEnd::launchFailed:
            break;
        case ChildRunEnd::inputFailed:
            // The engine stopped a child that did not take its input; its status says how it
            // ended, which is not a success unless the tool itself said so before we stopped it.
            result.status = outcome.status;
            break;
        case ChildRunEnd::timedOut:
            result.timedOut = true;
            result.status = outcome.status;
            break;
        case ChildRunEnd::cancelled:
            result.cancelled = true;
            result.status = outcome.status;
            break;
        case ChildRunEnd::exited: {
            result.status = outcome.status;
            result.outputLimitExceeded = outcome.standardOutput.size() > outputLimit;
            result.output = SecretBytes::adopt(outcome.standardOutput);
            result.output.truncate(outputLimit);
            break;
        }
    }
    if (!outcome.standardError.empty()) {
        // The tool must never repeat its input, but one that does (a payload holds passwords)
        // has every copy masked before anything is kept.
        std::string text = decodeCaptured(outcome.standardError);
        std::string masked =
            input != nullptr ? redactInputSecret(text, input->view()) : std::string(text);
        result.errorText = sanitizeError(masked);
        secureWipe(text);
        secureWipe(masked);
    }
    secureWipe(outcome.standardOutput);
    secureWipe(outcome.standardError);
    return result;
}

std::optional<VaultSecretBuffer> reveal(const VaultCommandPaths& paths, std::string_view realmId,
                                        std::string_view realmCreatedAt, std::string_view account,
                                        const ChildCancellation& cancellation) {
    const std::vector<std::string> arguments =
        VaultGUIContract::credentialRevealArguments(realmId, realmCreatedAt, account);
    if (arguments.empty()) {
        return std::nullopt;
    }
    // Both buffers wipe themselves on every way out of this function.
    VaultSecretBuffer capability(std::string(VaultRevealExchange::capabilityBytes, '\0'));
    if (!fillRandom(capability.data(), capability.size())) {
        return std::nullopt;
    }
    std::optional<VaultSecretBuffer> request = VaultGUIContract::makeCredentialRevealRequest(
        realmId, realmCreatedAt, account, capability.view());
    if (!request || request->size() > VaultRevealExchange::maximumRequestBytes) {
        return std::nullopt;
    }
    std::optional<VaultSecretBuffer> secret = VaultRevealExchange::runPrivateReveal(
        paths, arguments, request->view(), capability.view(), {}, cancellation.token);
    request->zero();
    capability.zero();
    return secret;
}

}  // namespace quillmar::VaultCommandRunner
