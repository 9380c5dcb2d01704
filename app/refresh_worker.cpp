/*
 * Runs the list command, then the status commands on this thread plus some helper threads that
 * claim realm indexes from a shared atomic counter, and merges the statuses into rows once all are
 * joined. Each slot of `statuses` is written only by the runner that claimed its index and read
 * only after the joins. A failed list or a cancellation returns the outcome with only `listResult`
 * set.
 */
#include "app/refresh_worker.h"

#include "model/gui_model.h"
#include "process/cancellation_token.h"
#include "process/run_subprocess.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quillmar {
namespace {

bool isCancelled(const ChildCancellation& cancellation) {
    return cancellation.token != nullptr && cancellation.token->isCancelled();
}

}  // namespace

unsigned statusCommandParallelism() {
    // hardware_concurrency may report 0, and the floor of 1 keeps one runner: 0 reported gives 1,
    // and 8 cores give 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(kMaxParallelStatusCommands, cores);
}

RefreshOutcome runRefreshWorker(const ExecPaths& paths, const ChildCancellation& cancellation,
                                unsigned parallelism) {
    RefreshOutcome outcome;
    outcome.listResult = runSubprocess(paths.nodePath,
                                       {paths.controlPath, "realms", "list", "--json"},
                                       std::nullopt, kDefaultSubprocessTimeoutSeconds, cancellation);
    const bool listOk = outcome.listResult.status == 0;
    const std::vector<QuillmarRealm> listed =
        GuiModel::parseRealmsList(listOk ? outcome.listResult.output : std::string());

    // One slot per realm, filled by whichever thread runs its status: list order survives any
    // order of completion.
    std::vector<std::optional<std::string>> statuses(listed.size());
    std::atomic<std::size_t> next{0};
    const auto runStatuses = [&] {
        // next++ hands each index to exactly one runner; a runner stops once the counter passes
        // the list's end or the refresh is cancelled.
        for (std::size_t i = next++; i < listed.size(); i = next++) {
            if (isCancelled(cancellation)) {
                return;
            }
            ProcessResult status = runSubprocess(
                paths.nodePath, {paths.controlPath, "realms", "status", listed[i].realmId, "--json"},
                std::nullopt, kDefaultSubprocessTimeoutSeconds, cancellation);
            // A failed status leaves the realm with the state the list gave it.
            if (status.status == 0) {
                statuses[i] = std::move(status.output);
            }
        }
    };
    // Runners are capped by the realm count, and this thread counts as one of them: parallelism 4
    // with 10 realms makes 3 helpers, with 2 realms 1, and with no realms 0.
    const std::size_t helpers =
        std::min<std::size_t>(std::max(1u, parallelism), listed.size()) - (listed.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        threads.emplace_back(runStatuses);
    }
    runStatuses();  // this thread is one of the runners
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!listOk || isCancelled(cancellation)) {
        return outcome;
    }

    GuiModel::StatusByRealm statusByRealm;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (statuses[i]) {
            statusByRealm[listed[i].realmId] = std::move(*statuses[i]);
        } else {
            outcome.statusFailed.insert(listed[i].realmId);
        }
    }
    outcome.rows = GuiModel::buildRowsIfConsistent(outcome.listResult.output, statusByRealm);
    return outcome;
}

}  // namespace quillmar
