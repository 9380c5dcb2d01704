#pragma once

// The background half of a status refresh: the realm list, then one status per realm, merged into
// menu rows. Qt-free and blocking: it runs on a worker of the command pool. The status commands run
// a few at a time (a long list would otherwise take longer than the refresh interval), while the
// result keeps list order and stays all-or-nothing.

#include "model/quillmar_realm.h"
#include "process/child_process.h"
#include "process/exec_paths.h"
#include "process/process_result.h"

#include <optional>
#include <vector>

namespace quillmar {

struct RefreshOutcome {
    ProcessResult listResult;
    // Absent when the list command failed or the snapshot was inconsistent.
    std::optional<std::vector<QuillmarRealm>> rows;
};

// At most this many status commands at once, and never more than the machine has cores.
inline constexpr unsigned kMaxParallelStatusCommands = 4;
unsigned statusCommandParallelism();

// `cancellation` stops the refresh early once it has been superseded or the launcher quits; the
// outcome is then meaningless and its caller drops it.
RefreshOutcome runRefreshWorker(const ExecPaths& paths, const ChildCancellation& cancellation = {},
                                unsigned parallelism = statusCommandParallelism());

}  // namespace quillmar
