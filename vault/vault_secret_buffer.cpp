/*
 * Both cleanup entry points end in zero() on the buffer when there is one; purge forwards to
 * discardStale, so the two wipe in the same way.
 */
#include "vault/vault_secret_buffer.h"

namespace quillmar::VaultSecretBufferCleanup {

void discardStale(VaultSecretBuffer* buffer) {
    if (buffer != nullptr) {
        buffer->zero();
    }
}

void discardStale(std::optional<VaultSecretBuffer>& buffer) {
    discardStale(buffer ? &*buffer : nullptr);
}

void purge(VaultSecretBuffer* buffer) {
    discardStale(buffer);
}

void purge(std::optional<VaultSecretBuffer>& buffer) {
    discardStale(buffer);
}

}  // namespace quillmar::VaultSecretBufferCleanup
