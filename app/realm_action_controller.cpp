/*
 * Runs one realm command chosen from the status menu. run drops an empty id and puts removal
 * behind confirmRemoval, then runCommand builds the argument vector and submits it to the command
 * pool as a mutation. The job runs the node executable with those arguments. The completion
 * callback shows a failure alert when the status is nonzero, and then emits commandFinished in
 * every case.
 */
#include "app/realm_action_controller.h"

#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "platform/qt_text.h"
#include "process/exec_paths.h"
#include "process/run_subprocess.h"

namespace quillmar {
RealmActionController::RealmActionController(CommandPool& pool, AlertPresenter& alerts,
                                             QObject* parent)
    : QObject(parent), pool_(pool), alerts_(alerts) {}

void RealmActionController::run(RealmAction action, const std::string& realmId) {
    if (realmId.empty()) {
        return;
    }
    if (action == RealmAction::remove && !confirmRemoval(realmId)) {
        return;
    }
    runCommand(action, realmId);
}

// "local" gets an error alert and never reaches the confirmation. Any other id goes ahead only if
// the answer is the primary button, "Supprimer"; "Annuler" or any other answer cancels it.
bool RealmActionController::confirmRemoval(const std::string& realmId) {
    if (realmId == "local") {
        alerts_.present(errorAlert(
            QStringLiteral("Le realm 'local' est obligatoire et ne peut pas être supprimé.")));
        return false;
    }
    const AlertRequest confirmation{
        AlertStyle::critical,
        qt("Supprimer le realm '" + realmId + "' ?"),
        qt("Toutes les ressources et données associées au realm '" + realmId +
           "' seront définitivement supprimées. Cette action est irréversible."),
        {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}};
    return alerts_.present(confirmation) == AlertAnswer::primary;
}

void RealmActionController::runCommand(RealmAction action, const std::string& realmId) {
    const ExecPaths paths = resolveExecPaths();
    const std::vector<std::string> args = realmActionArguments(action, paths.controlPath, realmId);
    // The job lambda captures paths and args by value, so it holds its own copies and does not
    // depend on this call's frame.
    pool_.submit(
        this, CommandKind::mutation,
        [paths, args](const ChildCancellation& cancellation) {
            return runSubprocess(paths.nodePath, args, std::nullopt,
                                 kDefaultSubprocessTimeoutSeconds, cancellation);
        },
        [this, action, realmId](ProcessResult result) {
            // The alert is presented before commandFinished is emitted, so a listener hears of the
            // end only after any failure alert was dismissed.
            if (result.status != 0) {
                alerts_.present(
                    errorAlert(qt(realmActionFailureText(action, realmId, result.error))));
            }
            // Whatever happened, the menu should show the realm as it now is.
            emit commandFinished();
        });
}

}  // namespace quillmar
