#pragma once

// VaultMutationPipeline: how the vault window's changes reach the control tool. One command (a
// grant change, an added, edited or removed credential, a removed passkey) with its payload on
// standard input, or a collision resolution's sequence: every grant transfer first, and the
// removals only once all of them went through. Each runs on a worker of the command pool and
// reports back on the main thread; what the window shows of it is the controller's business.

#include "process/exec_paths.h"
#include "vault/vault_secret_buffer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

class CommandPool;
struct VaultCollisionResolutionPlan;

class VaultMutationPipeline : public QObject {
    Q_OBJECT
  public:
    // `pool` must outlive the pipeline.
    VaultMutationPipeline(CommandPool& pool, ExecPaths commandPaths, QObject* parent = nullptr);

    // Runs `arguments` (never empty) with `input` on standard input; the payload is wiped once
    // the command has run, or when the pool drops the work unrun (quitting). `generation` comes
    // back with the answer.
    void submit(std::uint64_t generation, std::vector<std::string> arguments,
                std::optional<VaultSecretBuffer> input);

    // The commands of a collision resolution. A grant or removal that the contract refuses is left
    // out; the first grant transfer that fails stops the whole resolution.
    void resolveCollision(const VaultCollisionResolutionPlan& plan);

    // What a run said on standard error, ready to show: masked, cleaned, at most a few lines.
    struct Outcome {
        bool succeeded = false;
        std::string errorText;
    };

  signals:
    // A submitted command has ended; `succeeded` when it exited 0 in time. `errorText` is what
    // the tool said on standard error, cleaned (may be empty).
    void mutationFinished(quint64 generation, bool succeeded, const QString& errorText);
    // A resolution has ended; `succeeded` is false when a grant transfer failed and nothing was
    // removed; `errorText` is then what the tool said about that transfer.
    void collisionResolutionFinished(bool succeeded, const QString& errorText);

  private:
    CommandPool& pool_;
    const ExecPaths commandPaths_;
};

}  // namespace quillmar
