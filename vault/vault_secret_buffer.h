#pragma once

// The vault's secret bytes: a JSON payload carrying a password, a revealed password, captured
// vault output, the private reveal request. The project has one owner type for secret bytes and
// the vault uses it as is: move-only (one owner at a time, handed over by moving), wiped with
// explicit_bzero by zero(), on growth, on assignment over it and on destruction.
// Not synchronised: a buffer crosses threads only by being moved to its next owner.

#include "process/secret_bytes.h"

#include <optional>

namespace quillmar {

using VaultSecretBuffer = SecretBytes;

// For results that arrive too late to be used (discardStale) and for a reveal being cleared
// (purge). Both wipe the buffer when there is one and leave its holder as it is, so the caller
// decides whether to drop the now empty buffer too.
namespace VaultSecretBufferCleanup {

void discardStale(std::optional<VaultSecretBuffer>& buffer);
void discardStale(VaultSecretBuffer* buffer);
void purge(std::optional<VaultSecretBuffer>& buffer);
void purge(VaultSecretBuffer* buffer);

}  // namespace VaultSecretBufferCleanup

}  // namespace quillmar
