#pragma once

// The vault window's editing dialogs, each from the question to the change it asks for: add,
// edit and delete a credential, remove a passkey, and pick the variant a collision resolution
// keeps. A dialog only asks; the window runs what it returns. Typed secrets are wiped on every
// path, and every field of a credential form is emptied when its dialog closes.

#include "model/vault_records.h"
#include "vault/vault_secret_buffer.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillmar {

enum class AlertAnswer;
struct AlertRequest;

// A change the user confirmed, ready for the mutation pipeline.
struct VaultMutationRequest {
    std::vector<std::string> arguments;
    std::optional<VaultSecretBuffer> input;
};

// How a dialog ended: with a change to run, an error to show (the title "Coffre indisponible"),
// or neither (declined, or the window went away while it was up).
struct VaultDialogResult {
    std::optional<VaultMutationRequest> request;
    QString error;
};

namespace VaultEditDialogs {

// Shows one dialog, with `accessory` under its text when there is one, and returns the answer;
// nothing when the window went away while the dialog was up (then nothing of it may be touched).
using Present = std::function<std::optional<AlertAnswer>(const AlertRequest&, QWidget* accessory)>;

VaultDialogResult addCredential(const Present& present, const std::string& realmId,
                                const std::string& realmCreatedAt);
// `credential` as it was when the dialog opened: a refresh may replace the lists meanwhile.
VaultDialogResult editCredential(const Present& present, const std::string& realmId,
                                 const std::string& realmCreatedAt,
                                 const VaultCredentialMetadata& credential);
VaultDialogResult deleteCredential(const Present& present, const std::string& realmId,
                                   const std::string& realmCreatedAt,
                                   const VaultCredentialMetadata& credential);
VaultDialogResult removePasskey(const Present& present, const std::string& realmId,
                                const std::string& realmCreatedAt,
                                const VaultPasskeyMetadata& passkey);

// The plan for the variant the user chose to keep of `group`, made from the lists the dialog was
// opened on; nothing when declined or when no plan can be made.
std::optional<VaultCollisionResolutionPlan> resolveCollision(
    const Present& present, const VaultCollisionGroup& group,
    const std::vector<VaultItemMetadata>& items, const VaultGrantsSnapshot& grants);

}  // namespace VaultEditDialogs

}  // namespace quillmar
