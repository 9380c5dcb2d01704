/*
 * Runs the control tool once through runChild and turns the outcome into a ProcessResult. An input
 * is sent through a pipe, and a non-empty input marks the captures as secret. Every end other than
 * a normal exit produces status -1 with the runner's own text. Captured output is decoded only if
 * it is valid UTF-8, then trimmed; error text is sanitized, and both are masked for the secret
 * input when there is one.
 */
#include "process/run_subprocess.h"

#include "model/unicode_text.h"
#include "process/child_process.h"
#include "process/error_sanitizer.h"
#include "process/secret_bytes.h"

#include <charconv>
#include <cmath>

namespace quillmar {

// Captured bytes that are not UTF-8 as a whole are dropped rather than guessed at.
std::string decodeCaptured(std::string_view bytes) {
    // Invalid UTF-8 yields an empty string, not a partial decode.
    if (!unicode_text::isValidUtf8(bytes)) {
        return {};
    }
    return unicode_text::trimWhitespace(bytes);
}

std::string formatSeconds(double seconds) {
    char buffer[64];
    const double magnitude = std::fabs(seconds);
    // Plain notation between 1e-4 and 2^53, exponent notation outside, as Double's description.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, format);
    // This fallback is taken only when the number does not fit in the 64-byte buffer.
    if (ec != std::errc()) {
        return "0.0";
    }
    std::string text(buffer, end);
    // For example, 15 is printed as "15" and becomes "15.0", while 2.5 stays "2.5". Infinity and
    // NaN get no suffix.
    if (plain && text.find('.') == std::string::npos && std::isfinite(seconds)) {
        text += ".0";
    }
    return text;
}

ProcessResult runSubprocess(const std::string& execPath, const std::vector<std::string>& args,
                            std::optional<std::string_view> input, double timeoutSeconds,
                            const ChildCancellation& cancellation) {
    ChildRunOptions options;
    options.execPath = execPath;
    options.args = args;
    if (input) {
        options.inputMode = ChildStreamMode::pipe;
        options.input = *input;
    }
    options.outputCapBytes = kSubprocessCaptureCapBytes;
    options.errorCapBytes = kSubprocessCaptureCapBytes;
    options.cancellation = cancellation;
    options.ladder.timeoutSeconds = timeoutSeconds;
    options.ladder.terminateGraceSeconds = 2.0;
    options.ladder.killWaitSeconds = 1.0;

    // An empty input still opens the pipe, but nothing can be echoed back, so the captures are not
    // treated as secret.
    const bool secret = input.has_value() && !input->empty();
    options.capturesAreSecret = secret;
    ChildRunOutcome outcome = runChild(options);
    ProcessResult result;
    // Every end other than exited discards the captures and reports only status -1 with a fixed or
    // system-supplied text.
    switch (outcome.end) {
        case ChildRunEnd::launchFailed:
        case ChildRunEnd::inputFailed:
            result.status = -1;
            result.error = outcome.failureText;
            return result;
        case ChildRunEnd::timedOut:
            result.status = -1;
            result.error = "Subprocess execution timed out after " + formatSeconds(timeoutSeconds) +
                           " seconds.";
            return result;
        case ChildRunEnd::cancelled:
            result.status = -1;
            result.error = kSubprocessCancelledText;
            return result;
        case ChildRunEnd::exited:
            break;
    }
    result.status = outcome.status;
    std::string output = decodeCaptured(outcome.standardOutput);
    std::string error = decodeCaptured(outcome.standardError);
    if (secret) {
        // Every copy that may still hold an echo of the input is wiped once it is masked.
        result.output = redactInputSecret(output, *input);
        // The secret is redacted before sanitizeError so that the whole secret is matched before
        // truncation could cut through it.
        result.error = sanitizeError(redactInputSecret(error, *input));
        secureWipe(output);
        secureWipe(error);
        secureWipe(outcome.standardOutput);
        secureWipe(outcome.standardError);
    } else {
        result.output = std::move(output);
        // Error text is always sanitized, but standard output is only decoded and trimmed.
        result.error = sanitizeError(error);
    }
    return result;
}

}  // namespace quillmar
