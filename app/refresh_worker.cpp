#include "app/refresh_worker.h"

#include "model/gui_model.h"
#include "process/run_subprocess.h"

namespace quillmar {

RefreshOutcome runRefreshWorker(const ExecPaths& paths, const std::function<bool()>& stillWanted) {
    RefreshOutcome outcome;
    outcome.listResult =
        runSubprocess(paths.nodePath, {paths.controlPath, "realms", "list", "--json"});
    const bool listOk = outcome.listResult.status == 0;
    const std::vector<QuillmarRealm> listed =
        GuiModel::parseRealmsList(listOk ? outcome.listResult.output : std::string());

    GuiModel::StatusByRealm statusByRealm;
    for (const QuillmarRealm& realm : listed) {
        if (!stillWanted()) {
            return outcome;  // stale: the caller drops it anyway
        }
        ProcessResult status = runSubprocess(
            paths.nodePath, {paths.controlPath, "realms", "status", realm.realmId, "--json"});
        // A failed status leaves the realm with the state the list gave it.
        if (status.status == 0) {
            statusByRealm[realm.realmId] = std::move(status.output);
        }
    }
    if (listOk) {
        outcome.rows = GuiModel::buildRowsIfConsistent(outcome.listResult.output, statusByRealm);
    }
    return outcome;
}

}  // namespace quillmar
