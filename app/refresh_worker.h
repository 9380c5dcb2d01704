#pragma once

// The background half of a status refresh: the realm list, then one status per realm, one after
// the other, merged into menu rows. Qt-free and blocking: it runs on a pool thread.

#include "model/quillmar_realm.h"
#include "process/exec_paths.h"
#include "process/process_result.h"

#include <functional>
#include <optional>
#include <vector>

namespace quillmar {

struct RefreshOutcome {
    ProcessResult listResult;
    // Absent when the list command failed or the snapshot was inconsistent.
    std::optional<std::vector<QuillmarRealm>> rows;
};

// `stillWanted` is asked before each command: once a newer refresh has started, this one stops
// instead of spending up to 15 s per realm on a result nobody will apply.
RefreshOutcome runRefreshWorker(
    const ExecPaths& paths, const std::function<bool()>& stillWanted = [] { return true; });

}  // namespace quillmar
