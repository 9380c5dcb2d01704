#pragma once

// The background half of a status refresh: the realm list, then one status per realm, one after
// the other, merged into menu rows. Qt-free and blocking: it runs on a pool thread.

#include "model/quillmar_realm.h"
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

RefreshOutcome runRefreshWorker(const ExecPaths& paths);

}  // namespace quillmar
