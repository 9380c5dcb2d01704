/*
 * Carries a pairing link from the main thread through to the background. The link is parsed, the
 * realm list is fetched synchronously, a pairing mode is decided from it, and the user is asked
 * for consent. The pair command and then the agent install are submitted to the pool as one
 * mutation. A scope guard wipes the parsed ticket on every return. The background closure gets its
 * own shared copy of the ticket, which it zeroes once the pair command has run. The result closure
 * shows exactly one alert, then emits the signals.
 */
#include "pairing/pairing_flow.h"

#include "model/gui_model.h"
#include "pairing/pairing_precheck.h"
#include "pairing/pairing_url_parser.h"
#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "platform/qt_text.h"
#include "process/cancellation_token.h"
#include "process/exec_paths.h"
#include "process/run_subprocess.h"
#include "process/secret_bytes.h"

namespace quillmar {
namespace {

// The background half of a pairing and what it found.
struct PairingOutcome {
    // Set only when the pair command exits with status 0; when it stays false, agentResult is
    // never filled.
    bool paired = false;
    ProcessResult pairResult;
    ProcessResult agentResult;
};

}  // namespace

PairingFlow::PairingFlow(CommandPool& pool, AlertPresenter& alerts, QObject* parent)
    : QObject(parent), pool_(pool), alerts_(alerts) {}

// Parses only to answer yes or no, so the ticket it decoded is wiped at once.
bool PairingFlow::isValidLink(const std::string& url) {
    std::optional<ParsedPairingURL> link = parsePairingURL(url);
    if (!link) {
        return false;
    }
    secureWipe(link->ticket);
    return true;
}

void PairingFlow::showInvalidURLError() {
    alerts_.present(errorAlert(QStringLiteral("Le lien d'appairage est invalide.")));
}

bool PairingFlow::showConsentDialog(const std::string& displayName, const std::string& origin,
                                    const std::string& realm, bool isReauth) {
    // An empty label falls back to the origin, so the dialog never names an empty string.
    const std::string& name = displayName.empty() ? origin : displayName;
    std::string informative = "Origine vérifiée : " + origin + "\nRealm demandé : " + realm;
    if (isReauth) {
        informative +=
            "\n\nCe realm est déjà appairé à cette origine. Souhaitez-vous le ré-autoriser ?";
    }
    const AlertRequest request{
        AlertStyle::warning,
        qt("« " + name + " » (nom fourni, non vérifié) souhaite utiliser Quillmar Browser."),
        qt(informative),
        {QStringLiteral("Autoriser"), QStringLiteral("Refuser")}};
    // Only the primary button, "Autoriser", counts as consent; any other answer refuses.
    return alerts_.present(request) == AlertAnswer::primary;
}

void PairingFlow::handleDeepLink(const std::string& url) {
    std::optional<ParsedPairingURL> link = parsePairingURL(url);
    if (!link) {
        showInvalidURLError();
        return;
    }
    // The ticket leaves this function only inside the background closure, which wipes it.
    struct TicketWipe {
        std::optional<ParsedPairingURL>& link;
        ~TicketWipe() {
            if (link) {
                secureWipe(link->ticket);
            }
        }
    } ticketWipe{link};

    // A link without a label is shown under its origin.
    const std::string displayName = link->label.value_or(link->origin);
    const ExecPaths paths = resolveExecPaths();
    // Synchronous by design: the decision and the dialog must see the list as it is now.
    std::vector<std::string> listArguments = GuiModel::realmsListArguments();
    // The control tool is a script run by node, so its path goes before the tool's own arguments.
    listArguments.insert(listArguments.begin(), paths.controlPath);
    const ProcessResult precheck =
        runSubprocess(paths.nodePath, listArguments, std::nullopt, kDefaultSubprocessTimeoutSeconds,
                      pool_.cancellationFor(CommandKind::readOnly));
    // Checked after the blocking call returns, so a quit requested while the list was being read
    // still suppresses the dialog.
    if (pool_.rootToken()->isCancelled()) {
        return;  // the launcher is quitting: no dialog for a link it will not pair
    }
    const PairingMode mode = decidePairingMode(precheck, link->realm, link->origin);
    if (mode == PairingMode::refused) {
        alerts_.present(errorAlert(qt("Appairage refusé : le realm '" + link->realm +
                                      "' appartient déjà à une autre autorité.")));
        return;
    }
    if (!showConsentDialog(displayName, link->origin, link->realm,
                           mode == PairingMode::reauthorisation)) {
        return;
    }

    // The ticket is deliberately absent from the arguments; it reaches the child only on standard
    // input.
    std::vector<std::string> pairArgs = {paths.controlPath, "realms", "pair", link->origin,
                                         link->realm};
    if (link->label) {
        pairArgs.push_back("--label");
        pairArgs.push_back(*link->label);
    }
    // Copied out because `link` is wiped and gone before the result closure runs.
    const std::string realm = link->realm;
    // Shared so the copy captured by the closure owns the secret; `link->ticket` itself is still
    // wiped by the guard.
    auto ticket = std::make_shared<SecretBytes>(link->ticket);
    pool_.submit(
        this, CommandKind::mutation,
        [paths, pairArgs, ticket](const ChildCancellation& cancellation) {
            PairingOutcome outcome;
            outcome.pairResult = runSubprocess(paths.nodePath, pairArgs, ticket->view(),
                                               kDefaultSubprocessTimeoutSeconds, cancellation);
            ticket->zero();  // used once: it need not wait for the closure to go
            // A failed pair skips the agent install and leaves `paired` false.
            if (outcome.pairResult.status != 0) {
                return outcome;
            }
            outcome.paired = true;
            outcome.agentResult =
                runSubprocess(paths.nodePath, {paths.controlPath, "install-agent"}, std::nullopt,
                              kDefaultSubprocessTimeoutSeconds, cancellation);
            return outcome;
        },
        [this, realm](PairingOutcome outcome) {
            // Only `pairingFinished` is emitted on failure, so the realm list is not refreshed.
            if (!outcome.paired) {
                alerts_.present(errorAlert(qt("Échec de l'appairage du realm '" + realm + "' :\n" +
                                              outcome.pairResult.error)));
                emit pairingFinished();
                return;
            }
            if (outcome.agentResult.status != 0) {
                alerts_.present(
                    errorAlert(qt("Appairage du realm '" + realm +
                                  "' réussi, mais échec de l'installation de l'agent :\n" +
                                  outcome.agentResult.error)));
            } else {
                alerts_.present(successAlert(qt("Realm '" + realm + "' appairé avec succès !")));
            }
            // Emitted even when the agent install failed, because the realm itself was paired; it
            // always comes before `pairingFinished`.
            emit pairingSucceeded();
            emit pairingFinished();
        });
}

}  // namespace quillmar
