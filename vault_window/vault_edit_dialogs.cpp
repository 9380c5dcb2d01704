/*
 * Runs the vault window's add, edit, delete, passkey-removal and collision dialogs through a
 * `present` callback, and turns each answer into a VaultDialogResult or a collision plan. Add and
 * edit read the credential form into a CredentialFormInput right after the dialog returns, which
 * empties the form whatever the answer. They then validate the input and build a secret mutation
 * payload alongside the realm's command arguments. Delete and passkey removal pass no accessory
 * and yield arguments without a payload. Any answer but the primary one gives an empty result.
 */
#include "vault_window/vault_edit_dialogs.h"

#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "platform/alert_presenter.h"
#include "platform/qt_text.h"
#include "platform/secret_text_wipe.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_credential_editor_view.h"
#include "vault_window/vault_dialogs.h"

#include <QComboBox>
#include <QLineEdit>

#include <string_view>
#include <utility>

namespace quillmar::VaultEditDialogs {
namespace {

// Shown when building the mutation payload gives nothing.
const QString kInvalidCredentialData =
    QStringLiteral("Les données de l'identifiant sont invalides.");

// A field's text as UTF-8; the field's own copy is wiped by clearAllFields().
std::string fieldText(const QLineEdit& field) {
    // The returned std::string is not wiped, so only the non-secret fields go through here.
    return field.text().toStdString();
}

// A typed secret as UTF-8 bytes. The intermediate QString is wiped here; the bytes are wiped by
// their holder once the payload holds them.
QByteArray secretFieldBytes(const QLineEdit& field) {
    QString text = field.text();
    // detach() gives `text` its own storage, so secureWipe below overwrites only this copy and not
    // the field's data, which clearAllFields handles.
    text.detach();
    QByteArray bytes = text.toUtf8();
    secureWipe(text);
    return bytes;
}

std::string_view view(const QByteArray& bytes) {
    // A view into `bytes`, valid only while that array lives unchanged; the views handed to
    // makeCredentialMutationBuffer rely on `input` outliving that call.
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// What the credential form held when its dialog closed. Reading it empties the form; the typed
// secrets are wiped when this goes, on every path.
struct CredentialFormInput {
    explicit CredentialFormInput(VaultCredentialEditorView& editor)
        : account(fieldText(*editor.accountField())),
          origin(fieldText(*editor.originField())),
          username(fieldText(*editor.usernameField())),
          password(secretFieldBytes(*editor.passwordField())),
          totp(secretFieldBytes(*editor.totpField())) {
        // Members are initialised in declaration order, which matches the list above, so all five
        // fields are read before they are emptied here.
        editor.clearAllFields();
    }
    // Copying is deleted so each secret array has a single holder that wipes it.
    CredentialFormInput(const CredentialFormInput&) = delete;
    CredentialFormInput& operator=(const CredentialFormInput&) = delete;
    ~CredentialFormInput() {
        secureWipe(password);
        secureWipe(totp);
    }

    std::string account;
    std::string origin;
    std::string username;
    QByteArray password;
    QByteArray totp;
};

// The change a filled form asks for, or the error to show.
VaultDialogResult credentialChange(std::optional<VaultSecretBuffer> payload,
                                   std::vector<std::string> arguments) {
    // An absent payload becomes no request plus the invalid-data message; otherwise the arguments
    // and payload are moved into the request with no error.
    if (!payload) {
        return {std::nullopt, kInvalidCredentialData};
    }
    return {VaultMutationRequest{std::move(arguments), std::move(payload)}, {}};
}

}  // namespace

VaultDialogResult addCredential(const Present& present, const std::string& realmId,
                                const std::string& realmCreatedAt) {
    // The editor lives on this frame and is passed by address to `present` as the dialog's
    // accessory.
    VaultCredentialEditorView editor(std::nullopt);
    const std::optional<AlertAnswer> answer = present(
        {AlertStyle::informational,
         QStringLiteral("Ajouter un identifiant"),
         QStringLiteral("Une origine comme example.com couvre le domaine et ses sous-domaines "
                        "HTTPS. Les valeurs sensibles restent dans le coffre local."),
         {QStringLiteral("Ajouter"), QStringLiteral("Annuler")}},
        &editor);
    // The form is read before the answer is checked, so it is emptied on cancel too.
    const CredentialFormInput input(editor);
    // An absent answer, or any button but the first, ends with no request and no error.
    if (answer != AlertAnswer::primary) {
        return {};
    }
    // Adding also checks the new account name; editing checks only the origin, because the account
    // cannot be changed there.
    if (!VaultGUIContract::isSafeNewCredentialAccount(input.account) ||
        !GuiModel::isValidHttpsOrigin(input.origin)) {
        return {std::nullopt, QStringLiteral("Le compte ou le domaine HTTPS est invalide.")};
    }
    return credentialChange(
        VaultGUIContract::makeCredentialMutationBuffer({.add = true,
                                                        .account = input.account,
                                                        .origin = input.origin,
                                                        .username = input.username,
                                                        .password = view(input.password),
                                                        .totp = view(input.totp)}),
        VaultGUIContract::credentialAddArguments(realmId, realmCreatedAt));
}

VaultDialogResult editCredential(const Present& present, const std::string& realmId,
                                 const std::string& realmCreatedAt,
                                 const VaultCredentialMetadata& credential) {
    // Passing `credential` makes the account field read-only and records the initial user name and
    // origin.
    VaultCredentialEditorView editor(credential);
    const std::optional<AlertAnswer> answer = present(
        {AlertStyle::informational,
         QStringLiteral("Modifier « %1 »").arg(qt(credential.account)),
         QStringLiteral("Un domaine comme example.com couvre ses sous-domaines HTTPS. Un mot de "
                        "passe ou seed TOTP vide conserve la valeur existante."),
         {QStringLiteral("Enregistrer"), QStringLiteral("Annuler")}},
        &editor);
    const CredentialFormInput input(editor);
    if (answer != AlertAnswer::primary) {
        return {};
    }
    if (!GuiModel::isValidHttpsOrigin(input.origin)) {
        return {std::nullopt, QStringLiteral("Le domaine HTTPS est invalide.")};
    }
    // The initial values are the editor's own copies and are passed as views into them, so the
    // editor must outlive the payload build below.
    const std::optional<std::string>& initialUsername = editor.initialUsername();
    const std::optional<std::string>& initialOrigin = editor.initialOrigin();
    // The account comes from `credential`, not from the form. An empty password or TOTP field is
    // passed as an empty view, which the dialog's text tells the user keeps the existing value.
    return credentialChange(
        VaultGUIContract::makeCredentialMutationBuffer(
            {.add = false,
             .account = credential.account,
             .origin = input.origin,
             .username = input.username,
             .password = view(input.password),
             .totp = view(input.totp),
             .initialUsername =
                 initialUsername ? std::optional<std::string_view>(*initialUsername) : std::nullopt,
             .initialOrigin =
                 initialOrigin ? std::optional<std::string_view>(*initialOrigin) : std::nullopt}),
        VaultGUIContract::credentialUpdateArguments(realmId, realmCreatedAt, credential.account));
}

VaultDialogResult deleteCredential(const Present& present, const std::string& realmId,
                                   const std::string& realmCreatedAt,
                                   const VaultCredentialMetadata& credential) {
    // Deletion passes no accessory and sends no payload, only the remove arguments.
    const std::optional<AlertAnswer> answer = present(
        {AlertStyle::warning,
         QStringLiteral("Supprimer « %1 » ?").arg(qt(credential.account)),
         QStringLiteral("Origine : %1\nCette suppression retire l'identifiant de cet espace.")
             .arg(qt(credential.origin)),
         {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}},
        nullptr);
    if (answer != AlertAnswer::primary) {
        return {};
    }
    return {VaultMutationRequest{VaultGUIContract::credentialRemoveArguments(
                                     realmId, realmCreatedAt, credential.account),
                                 std::nullopt},
            {}};
}

VaultDialogResult removePasskey(const Present& present, const std::string& realmId,
                                const std::string& realmCreatedAt,
                                const VaultPasskeyMetadata& passkey) {
    // A passkey without an rpId is shown as an unknown site.
    const QString site = passkey.rpId ? qt(*passkey.rpId) : QStringLiteral("site inconnu");
    const std::optional<AlertAnswer> answer = present(
        {AlertStyle::warning,
         QStringLiteral("Retirer cette passkey de Quillmar ?"),
         QStringLiteral("Compte : %1\nSite : %2\n\nLa suppression est locale à Quillmar et ne "
                        "révoque pas nécessairement la passkey sur le site. La révocation "
                        "distante se fait dans les réglages du compte concerné.")
             .arg(qt(passkey.account), site),
         {QStringLiteral("Retirer de Quillmar"), QStringLiteral("Annuler")}},
        nullptr);
    if (answer != AlertAnswer::primary) {
        return {};
    }
    return {VaultMutationRequest{
                VaultGUIContract::passkeyRemoveArguments(realmId, realmCreatedAt, passkey.account),
                std::nullopt},
            {}};
}

std::optional<VaultCollisionResolutionPlan> resolveCollision(
    const Present& present, const VaultCollisionGroup& group,
    const std::vector<VaultItemMetadata>& items, const VaultGrantsSnapshot& grants) {
    // A stack-local accessory with one entry per group item, numbered from 1; entry i stands for
    // group.items[i].
    QComboBox variants;
    variants.setFixedSize(380, 26);
    variants.setAccessibleName(QStringLiteral("Variante à conserver"));
    for (std::size_t i = 0; i < group.items.size(); ++i) {
        variants.addItem(collisionVariantTitle(static_cast<int>(i) + 1, group.items[i]));
    }
    // With an empty group the box stays at index -1, which the range check after the dialog turns
    // into no plan.
    variants.setCurrentIndex(0);
    const std::optional<AlertAnswer> answer = present(
        {AlertStyle::informational,
         QStringLiteral("Résolution de collision"),
         QStringLiteral("Plusieurs identifiants existent pour l'origine « %1 » et l'utilisateur "
                        "« %2 ».\n\nChoisissez la variante à conserver. Les autorisations des "
                        "realms seront transférées à celle-ci et les autres variantes seront "
                        "retirées.")
             .arg(qt(group.origin), group.username ? qt(*group.username) : QStringLiteral("—")),
         {QStringLiteral("Conserver cette variante"), QStringLiteral("Annuler")}},
        &variants);
    if (answer != AlertAnswer::primary) {
        return std::nullopt;
    }
    const int chosen = variants.currentIndex();
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= group.items.size()) {
        return std::nullopt;
    }
    // Every item whose ID differs from the kept one is discarded. For example, with items A, B, C
    // and index 1 chosen, B is kept and A, C are discarded; a repeat of the kept ID is in neither
    // list.
    const std::string& keep = group.items[static_cast<std::size_t>(chosen)].itemId;
    std::vector<std::string> discard;
    for (const VaultItemMetadata& item : group.items) {
        if (item.itemId != keep) {
            discard.push_back(item.itemId);
        }
    }
    // The result is whatever GuiModel::resolveCollisionPlan gives for the kept and discarded IDs,
    // the full item list and the grants.
    return GuiModel::resolveCollisionPlan(keep, discard, items, grants);
}

}  // namespace quillmar::VaultEditDialogs
