#pragma once

#include "process/child_process.h"
#include "process/process_result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

inline constexpr double kDefaultSubprocessTimeoutSeconds = 15.0;
inline constexpr std::size_t kSubprocessCaptureCapBytes = 102400;

// Runs one control-tool command to completion on the calling thread (never the main thread,
// except the pairing pre-check). `input`, when given, is written to the child's standard input and
// masked wherever the child echoes it; when absent the child inherits our standard input.
// `input` is viewed, never copied, so a secret stays in the one buffer its owner wipes.
// `cancellation` lets the command pool stop the run early (quit, superseded work): the result is
// then status -1 with kSubprocessCancelledText.
ProcessResult runSubprocess(const std::string& execPath, const std::vector<std::string>& args,
                            std::optional<std::string_view> input = std::nullopt,
                            double timeoutSeconds = kDefaultSubprocessTimeoutSeconds,
                            const ChildCancellation& cancellation = {});

inline constexpr const char* kSubprocessCancelledText = "Subprocess execution was cancelled.";

// Captured bytes as text: invalid UTF-8 becomes the empty string; leading and trailing Unicode
// white space and line breaks are trimmed.
std::string decodeCaptured(std::string_view bytes);

// "15.0", "2.5", "1e-05": the shortest text that reads back to the same double, with at least
// one fractional digit in plain notation.
std::string formatSeconds(double seconds);

}  // namespace quillmar
