#include "vault_window/vault_mutation_pipeline.h"

#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "platform/command_pool.h"
#include "vault/vault_command_runner.h"
#include "vault/vault_gui_contract.h"

#include <memory>
#include <utility>

namespace quillmar {

VaultMutationPipeline::VaultMutationPipeline(CommandPool& pool, ExecPaths commandPaths,
                                             QObject* parent)
    : QObject(parent), pool_(pool), commandPaths_(std::move(commandPaths)) {}

void VaultMutationPipeline::submit(std::uint64_t generation, std::vector<std::string> arguments,
                                   std::optional<VaultSecretBuffer> input) {
    // The work item owns the payload from here; it is wiped after the run, and by its own
    // destructor if the pool drops the work unrun.
    std::shared_ptr<VaultSecretBuffer> payload;
    if (input) {
        payload = std::make_shared<VaultSecretBuffer>(std::move(*input));
        input.reset();
    }
    pool_.submit(
        this, CommandKind::mutation,
        [paths = commandPaths_, arguments = std::move(arguments),
         payload](const ChildCancellation& cancellation) {
            BoundedVaultProcessResult result = VaultCommandRunner::run(
                paths, arguments, VaultCommandRunner::mutationOptions(payload.get(), cancellation));
            if (payload) {
                payload->zero();
            }
            return Outcome{result.succeeded(), std::move(result.errorText)};
        },
        [this, generation](const Outcome& outcome) {
            emit mutationFinished(generation, outcome.succeeded,
                                  QString::fromStdString(outcome.errorText));
        });
}

void VaultMutationPipeline::resolveCollision(const VaultCollisionResolutionPlan& plan) {
    std::vector<std::vector<std::string>> additions;
    for (const VaultGrantAddition& grant : plan.grantsToAdd) {
        if (VaultGUIContract::isSafeIdentifier(grant.realmId) &&
            GuiModel::isValidItemId(grant.itemId)) {
            additions.push_back(VaultGUIContract::grantsAddArguments(grant.realmId, grant.itemId));
        }
    }
    std::vector<std::vector<std::string>> removals;
    for (const std::string& itemId : plan.itemsToRemove) {
        if (GuiModel::isValidItemId(itemId)) {
            removals.push_back(VaultGUIContract::itemRemoveArguments(itemId));
        }
    }
    // Every realm that could use a discarded variant must reach the kept one before any variant
    // goes: a removal after a failed transfer would silently cut that realm off. So the first
    // failed transfer stops the whole resolution, and the duplicates stay for another try.
    pool_.submit(
        this, CommandKind::mutation,
        [paths = commandPaths_, additions = std::move(additions),
         removals = std::move(removals)](const ChildCancellation& cancellation) {
            const auto run = [&](const std::vector<std::string>& arguments) {
                if (arguments.empty()) {
                    return Outcome{};
                }
                BoundedVaultProcessResult result = VaultCommandRunner::run(
                    paths, arguments, VaultCommandRunner::mutationOptions(nullptr, cancellation));
                return Outcome{result.succeeded(), std::move(result.errorText)};
            };
            for (const std::vector<std::string>& arguments : additions) {
                Outcome transfer = run(arguments);
                if (!transfer.succeeded) {
                    return transfer;
                }
            }
            // A variant that could not be removed is still shown by the refresh; the user may
            // resolve again.
            for (const std::vector<std::string>& arguments : removals) {
                run(arguments);
            }
            return Outcome{true, {}};
        },
        [this](const Outcome& outcome) {
            emit collisionResolutionFinished(outcome.succeeded,
                                             QString::fromStdString(outcome.errorText));
        });
}

}  // namespace quillmar
