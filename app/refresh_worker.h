#pragma once

// The background half of a status refresh: the realm list, then one status per realm, merged into
// menu rows. Qt-free and blocking: it runs on a worker of the command pool. The status commands run
// a few at a time (a long list would otherwise take longer than the refresh interval), while the
// result keeps list order and stays all-or-nothing.

#include "model/quillmar_realm.h"
#include "process/child_process.h"
#include "process/exec_paths.h"
#include "process/process_result.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmar {

struct RefreshOutcome {
    ProcessResult listResult;
    // Absent when the list command failed or the snapshot was inconsistent.
    std::optional<std::vector<QuillmarRealm>> rows;
    // Realms whose status command failed: their rows hold only what the list says.
    std::set<std::string> statusFailed;
};

// The pause before retrying after an inconsistent snapshot: 1, 2, 4, 8 s, then the refresh
// interval, so a control tool that keeps answering garbage is asked less and less often.
// Starts again from 1 s after the first good snapshot.
class RetryBackoff {
  public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaximumDelayMs = 10000;

    int nextDelayMs() {
        const int delay = nextMs_;
        nextMs_ = std::min(nextMs_ * 2, kMaximumDelayMs);
        return delay;
    }
    void reset() { nextMs_ = kFirstDelayMs; }

  private:
    int nextMs_ = kFirstDelayMs;
};

// At most this many status commands at once, and never more than the machine has cores.
inline constexpr unsigned kMaxParallelStatusCommands = 4;
unsigned statusCommandParallelism();

// `cancellation` stops the refresh early once it has been superseded or the launcher quits; the
// outcome is then meaningless and its caller drops it.
RefreshOutcome runRefreshWorker(const ExecPaths& paths, const ChildCancellation& cancellation = {},
                                unsigned parallelism = statusCommandParallelism());

}  // namespace quillmar
