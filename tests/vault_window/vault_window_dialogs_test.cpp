// The vault window's dialogs and password reveal on the offscreen platform, against the
// development control tool (see the fixture for its seed). Dialogs are answered by a script that
// types into their views; the user's presence is answered by a script too.

#include "model/gui_model.h"
#include "platform/command_pool.h"
#include "tests/support/control_tool.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/scripted_user_presence.h"
#include "tests/support/spawned_process.h"
#include "tests/vault_window/scripted_vault_dialogs.h"
#include "tests/vault_window/vault_window_fixture.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_credential_editor_view.h"
#include "vault_window/vault_dialogs.h"
#include "vault_window/vault_reveal_session.h"
#include "vault_window/vault_table_cells.h"
#include "vault_window/vault_window_controller.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace json = boost::json;
using namespace testing;  // the fixture's seeded identifiers and waits
using testing::ScriptedVaultDialogs;

// Tests the vault window controller's dialogs and password reveal end to end. Each test opens a
// controller on a seeded realm, queues scripted answers for the credential form, the alerts and
// the user's presence, and presses a handler. It then checks the alert texts, the commands the
// control tool recorded and the items the tool lists. The fixture wires its dialog and presence
// scripts into each controller it builds, and on tear-down it fails if a queued dialog step was
// left unused. The collision and reveal fixtures add helpers that drive one resolution or one
// reveal and wait on the controller's signals. kSalesMailPassword is the password the reveal tests
// expect for the selected sales mail item.
const QString kSalesMailPassword = QStringLiteral("Équipe ventes, boîte partagée");

class VaultWindowDialogs : public testing::VaultWindowFixture {
  protected:
    // Runs the base tear-down first, then requires every step queued with dialogs_.queue to have
    // been used; a leftover step means a handler returned without showing the form the test
    // expected.
    void TearDown() override {
        VaultWindowFixture::TearDown();
        EXPECT_EQ(dialogs_.unansweredScript(), 0u);
    }

    // Builds a controller for the named seeded realm from the fixture's paths, command pool, alert
    // presenter, presence script and dialog script. It waits until the controller has loaded, then
    // clears the tool's recorded commands, so changes() later sees only what the test triggers.
    std::unique_ptr<VaultWindowController> openLoaded(const std::string& id) {
        const QuillmarRealm r = realm(id);
        // The dialog script is passed by address, so a returned controller must not outlive the
        // fixture that owns dialogs_.
        auto w = std::make_unique<VaultWindowController>(r.realmId, r.createdAt, r.displayName,
                                                         resolveExecPaths(), pool_, alerts_,
                                                         presence_, &dialogs_);
        showAndWaitLoaded(*w);
        control({"dev", "clear-commands"});
        return w;
    }

    // The commands the window sent that change the vault (the refreshes' lists left out).
    std::vector<Words> changes() {
        std::vector<Words> out;
        for (Words& words : testing::receivedCommands(home_.str())) {
            // words[2] is the verb after the group: {"vault","items","list","--json"} is dropped,
            // while {"vault","credentials","remove",...} is kept. Commands of two words or fewer
            // are dropped too.
            if (words.size() > 2 && words[0] == "vault" && words[2] != "list") {
                out.push_back(std::move(words));
            }
        }
        return out;
    }

    // Asks the tool directly, not through the window, and returns the "items" array of its JSON;
    // at() throws if the key is missing, which fails the test.
    json::array vaultItems() {
        return json::parse(control({"vault", "items", "list", "--json"}).output)
            .at("items")
            .as_array();
    }

    // Scans vaultItems() for a matching item_id; each call runs the tool once.
    bool hasItem(const std::string& itemId) {
        for (const json::value& item : vaultItems()) {
            if (item.at("item_id").as_string() == itemId) {
                return true;
            }
        }
        return false;
    }

    // A step that types into the credential form and answers.
    static ScriptedVaultDialogs::Step fill(std::vector<QString> texts, AlertAnswer answer) {
        // The returned step is called with the shown dialog's accessory widget; dynamic_cast to a
        // reference throws std::bad_cast if that widget is not the credential editor.
        return [texts = std::move(texts), answer](QWidget& accessory) {
            auto& editor = dynamic_cast<VaultCredentialEditorView&>(accessory);
            // Texts map onto these fields by position (account, origin, username, password, TOTP),
            // so fewer than five texts leave the remaining fields as the form set them; callers
            // pass at most five.
            QLineEdit* fields[] = {editor.accountField(), editor.originField(),
                                   editor.usernameField(), editor.passwordField(),
                                   editor.totpField()};
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // A null QString, written {}, leaves its field untouched, such as the locked
                // account when editing; an empty but non-null "" does overwrite the field with
                // empty text.
                if (!texts[i].isNull()) {
                    fields[i]->setText(texts[i]);
                }
            }
            return answer;
        };
    }

    void expectFormEmptied() {
        // Reads the texts the dialog script recorded from the last form; each must be empty,
        // showing the controller wiped the form after accepting, cancelling or refusing it.
        for (const QString& text : dialogs_.lastFieldTexts()) {
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        }
        // The size check catches an empty list, which the loop above would pass without checking
        // anything.
        EXPECT_EQ(dialogs_.lastFieldTexts().size(), 5u);
    }

    // Answers the controller's user-presence requests in queued order and records the reason each
    // request gave.
    testing::ScriptedUserPresence presence_;
    ScriptedVaultDialogs dialogs_;
};

// --- The form --------------------------------------------------------------------------------

TEST(VaultCredentialEditorViewTest, AddingAndEditingDifferInAccountAndPlaceholders) {
    // A nullopt metadata means adding: the account can be typed, every field shows a hint, and no
    // initial username or origin is kept.
    const VaultCredentialEditorView adding(std::nullopt);
    EXPECT_TRUE(adding.accountField()->isEnabled());
    EXPECT_FALSE(adding.accountField()->isReadOnly());
    EXPECT_EQ(adding.accountField()->placeholderText(), QStringLiteral("Compte"));
    EXPECT_EQ(adding.originField()->placeholderText(), QStringLiteral("example.com"));
    EXPECT_EQ(adding.usernameField()->placeholderText(),
              QStringLiteral("Nom d'utilisateur (facultatif)"));
    EXPECT_EQ(adding.passwordField()->placeholderText(),
              QStringLiteral("Mot de passe (facultatif)"));
    EXPECT_EQ(adding.totpField()->placeholderText(), QStringLiteral("Seed TOTP (facultatif)"));
    EXPECT_FALSE(adding.initialUsername() || adding.initialOrigin());

    // Editing an existing credential built from an account, an origin and a username with both
    // flags set: the account is shown but locked, the origin and username are prefilled, and both
    // secret fields start empty and masked.
    const VaultCredentialEditorView editing(
        VaultCredentialMetadata{"crm-alice", "https://crm.example.com", "alice", true, true, {}});
    EXPECT_EQ(editing.accountField()->text(), QStringLiteral("crm-alice"));
    EXPECT_TRUE(editing.accountField()->isReadOnly());
    EXPECT_FALSE(editing.accountField()->isEnabled());
    EXPECT_EQ(editing.originField()->text(), QStringLiteral("https://crm.example.com"));
    EXPECT_EQ(editing.usernameField()->text(), QStringLiteral("alice"));
    EXPECT_TRUE(editing.passwordField()->text().isEmpty());
    for (const QLineEdit* secret : {editing.passwordField(), editing.totpField()}) {
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
        EXPECT_EQ(secret->placeholderText(), QStringLiteral("Laisser vide pour conserver"));
    }
    EXPECT_EQ(editing.initialUsername(), std::optional<std::string>("alice"));
    EXPECT_EQ(editing.initialOrigin(), std::optional<std::string>("https://crm.example.com"));
}

TEST(VaultCollisionVariantTitleTest, ShortIdsWholeAndAbsentFlagsAsMissing) {
    VaultItemMetadata item;
    item.itemId = "abc";
    item.version = 7;
    // Version 7 and index 3 appear as "v7" and "Variante 3"; the short id "abc" is shown whole
    // with the ellipsis appended, and flags left unset read as absent, the same as false.
    EXPECT_EQ(collisionVariantTitle(3, item),
              QStringLiteral("Variante 3 [ID: abc…] — v7 (sans mot de passe, sans TOTP)"));
    // The seeded kCrmAlice id shows up cut to "crmalice" before the ellipsis.
    item.itemId = kCrmAlice;
    item.hasPassword = true;
    item.hasTotp = false;
    EXPECT_EQ(collisionVariantTitle(1, item),
              QStringLiteral("Variante 1 [ID: crmalice…] — v7 (mot de passe présent, sans TOTP)"));
}

// --- Add and edit ----------------------------------------------------------------------------

TEST_F(VaultWindowDialogs, AddRefusesEveryUnsafeAccountAndRunsNothing) {
    std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
    // Each refused account tries one rule: a dot, an at sign, a space, a non-ASCII letter, 65
    // characters (one more than the 64 accepted later) and a null, empty account.
    const QString refused[] = {"a.b", "a@b", "a b", "café", QString(65, 'a'), QString()};
    for (const QString& account : refused) {
        SCOPED_TRACE(account.toStdString());
        // The other fields are valid, so only the account can cause the refusal.
        dialogs_.queue(
            fill({account, "example.com", "", "secret", "JBSWY3DP"}, AlertAnswer::primary));
        // The queued alert answer is for the refusal alert; clear() drops the requests recorded so
        // far, so requests()[0] below is this account's alert.
        alerts_.queueAnswer(AlertAnswer::primary);
        alerts_.clear();
        w->addCredentialClicked();
        ASSERT_EQ(alerts_.requests().size(), 1u);
        EXPECT_EQ(alerts_.requests()[0].messageText, QStringLiteral("Coffre indisponible"));
        EXPECT_EQ(alerts_.requests()[0].informativeText,
                  QStringLiteral("Le compte ou le domaine HTTPS est invalide."));
        expectFormEmptied();
    }
    // An origin that is not HTTPS is refused the same way.
    dialogs_.queue(fill({"nouveau", "http://example.com"}, AlertAnswer::primary));
    alerts_.queueAnswer(AlertAnswer::primary);
    w->addCredentialClicked();
    // After seven refused forms the window is not loading, and once the pool is idle no change
    // command has reached the tool.
    EXPECT_FALSE(w->isLoading());
    ASSERT_TRUE(pool_.waitForIdle(30000));
    EXPECT_TRUE(changes().empty());
    // front() is the first form shown in the loop; its title, explanation and buttons are those of
    // the add dialog.
    const AlertRequest& asked = dialogs_.requests().front();
    EXPECT_EQ(asked.messageText, QStringLiteral("Ajouter un identifiant"));
    EXPECT_EQ(asked.informativeText,
              QStringLiteral("Une origine comme example.com couvre le domaine et ses "
                             "sous-domaines HTTPS. Les valeurs sensibles restent dans le coffre "
                             "local."));
    EXPECT_EQ(asked.buttons, (QStringList{"Ajouter", "Annuler"}));
}

TEST_F(VaultWindowDialogs, CancelledFormsAreEmptiedAndSendNothing) {
    std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
    // A secondary button and a dismissal are both treated as cancelling; each round runs one add
    // and one edit.
    for (AlertAnswer answer : {AlertAnswer::secondary, AlertAnswer::dismissed}) {
        dialogs_.queue(fill({"nouveau", "example.com", "moi", "secret", "JBSWY3DP"}, answer));
        w->addCredentialClicked();
        expectFormEmptied();
        // Editing acts on the selected item, so one is selected before each edit; the {} account
        // keeps the locked value.
        selectItem(*w, kSalesMail);
        dialogs_.queue(fill({{}, "example.org", "autre", "secret", "JBSWY3DP"}, answer));
        w->editCredentialClicked();
        expectFormEmptied();
    }
    // Waits for pending pool work before reading commands, so a command sent late would still be
    // seen.
    ASSERT_TRUE(pool_.waitForIdle(30000));
    EXPECT_TRUE(changes().empty());
}

TEST_F(VaultWindowDialogs, AddAndEditReachTheVault) {
    std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
    // A 64-byte account is the longest taken. (The form is wiped in place, and with it every
    // string that shares its text: the test keeps its own copy.)
    const std::string longest(64, 'x');
    // The TOTP text is empty, so the new credential is expected to have a password and no seed.
    dialogs_.queue(fill({QString::fromStdString(longest), "example.com", "moi", "secret", ""},
                        AlertAnswer::primary));
    w->addCredentialClicked();
    // Asserted, so the checks below do not run when the wait fails.
    ASSERT_TRUE(mutated(*w));
    expectFormEmptied();
    // A successful add leaves the status line empty.
    EXPECT_EQ(w->controls().statusLabel->text(), QString());
    bool added = false;
    // Looks in the refreshed state for the new 64-character account marked as having a password.
    for (const VaultCredentialMetadata& c : w->vaultState().credentials) {
        added = added || (c.account == longest && c.hasPassword == true);
    }
    EXPECT_TRUE(added);

    // Edit with empty secrets: the new site and user, the stored password and seed kept.
    control({"dev", "clear-commands"});
    // Clears the selection before selecting the sales mail item, so the edit acts on that item
    // only.
    w->controls().credentialTable->clearSelection();
    selectItem(*w, kSalesMail);
    // Empty password and TOTP texts mean keep, as the edit placeholders say; the state checked
    // below still reports a password.
    dialogs_.queue(fill({{}, "mail.example.net", "equipe", "", ""}, AlertAnswer::primary));
    w->editCredentialClicked();
    ASSERT_TRUE(mutated(*w));
    expectFormEmptied();
    EXPECT_EQ(dialogs_.requests().back().messageText,
              QStringLiteral("Modifier « messagerie_ventes »"));
    EXPECT_EQ(dialogs_.requests().back().buttons, (QStringList{"Enregistrer", "Annuler"}));
    const QuillmarRealm ventes = realm("equipe-ventes");
    // The edit sends exactly one change, the credentials update built by VaultGUIContract from the
    // realm, its creation time and the account; the empty secrets add no further command.
    EXPECT_EQ(changes(), (std::vector<Words>{VaultGUIContract::credentialUpdateArguments(
                             "equipe-ventes", ventes.createdAt, "messagerie_ventes")}));
    for (const VaultCredentialMetadata& c : w->vaultState().credentials) {
        if (c.account == "messagerie_ventes") {
            EXPECT_EQ(c.origin, "mail.example.net");
            EXPECT_EQ(c.username, std::optional<std::string>("equipe"));
            EXPECT_EQ(c.hasPassword, std::optional<bool>(true));
        }
    }

    // An edited origin that is not HTTPS.
    selectItem(*w, kSalesMail);
    // The account stays locked, so the refusal alert for a non-HTTPS origin mentions only the
    // domain, unlike the add refusal; no alert was raised earlier in this test, hence a count of
    // one.
    dialogs_.queue(fill({{}, "ftp://example.net"}, AlertAnswer::primary));
    alerts_.queueAnswer(AlertAnswer::primary);
    w->editCredentialClicked();
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0].informativeText,
              QStringLiteral("Le domaine HTTPS est invalide."));
}

// An add the tool refuses: the form is gone, so the status line says it, the tool's reason as its
// tooltip. A tool that repeats its input on standard error never puts the password there.
TEST_F(VaultWindowDialogs, AnAddTheToolRefusesIsSaidWithItsReasonAndNeverTheSecret) {
    std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
    const QString password = QStringLiteral("mot-de-passe-a-ne-jamais-montrer");
    // The account already exists in the seed, so the tool refuses the add; the window reports a
    // generic failure and keeps the tool's message for the tooltip.
    dialogs_.queue(
        fill({"messagerie_ventes", "example.com", "", password, ""}, AlertAnswer::primary));
    w->addCredentialClicked();
    ASSERT_TRUE(mutated(*w));
    const QLabel* line = w->controls().statusLabel;
    EXPECT_EQ(line->text(), QStringLiteral("La mise à jour a échoué."));
    EXPECT_EQ(line->toolTip(), QStringLiteral("a credential 'messagerie_ventes' already exists"));

    // Makes the tool repeat its input on standard error for credentials commands, then sets up a
    // failure whose text is " refusé"; the expected tooltip shows the echoed input as *** followed
    // by that text.
    control({"dev", "echo-stdin", "stderr", "--only", "credentials"});
    control({"dev", "fail-next", "1", "1", " refusé", "--only", "credentials"});
    dialogs_.queue(fill({"nouveau", "example.com", "", password, ""}, AlertAnswer::primary));
    w->addCredentialClicked();
    ASSERT_TRUE(mutated(*w));
    EXPECT_EQ(line->text(), QStringLiteral("La mise à jour a échoué."));
    EXPECT_EQ(line->toolTip(), QStringLiteral("*** refusé"));
    EXPECT_FALSE(line->toolTip().contains(password));
    EXPECT_FALSE(line->text().contains(password));
}

// --- Delete and passkey removal --------------------------------------------------------------

TEST_F(VaultWindowDialogs, DeleteAndPasskeyRemovalSendTheExactCommands) {
    std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
    const QuillmarRealm ventes = realm("equipe-ventes");
    selectItem(*w, kSalesMail);
    // A secondary answer cancels the delete: nothing is sent, but the warning shown is checked in
    // full, including the origin with its port.
    alerts_.queueAnswer(AlertAnswer::secondary);
    w->deleteCredentialClicked();
    ASSERT_TRUE(pool_.waitForIdle(30000));
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(alerts_.requests().back(),
              (AlertRequest{AlertStyle::warning,
                            QStringLiteral("Supprimer « messagerie_ventes » ?"),
                            QStringLiteral("Origine : https://mail.example.org:8443\nCette "
                                           "suppression retire l'identifiant de cet espace."),
                            {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}}));
    // Confirming sends a single remove naming the realm, its creation time and the account, and
    // the item is gone from the tool's list afterwards.
    alerts_.queueAnswer(AlertAnswer::primary);
    w->deleteCredentialClicked();
    ASSERT_TRUE(mutated(*w));
    EXPECT_EQ(changes(),
              (std::vector<Words>{{"vault", "credentials", "remove", "--realm", "equipe-ventes",
                                   "--realm-created-at", ventes.createdAt, "--account",
                                   "messagerie_ventes", "--json"}}));
    EXPECT_FALSE(hasItem(kSalesMail));

    // A passkey that names no site, whose account starts with "-".
    std::unique_ptr<VaultWindowController> collecte = openLoaded("collecte");
    const QuillmarRealm c = realm("collecte");
    // Switches to the second tab before selecting the passkey item.
    collecte->controls().tabControl->setCurrentIndex(1);
    selectItem(*collecte, kTechnicalPasskey);
    alerts_.queueAnswer(AlertAnswer::primary);
    collecte->removePasskeyClicked();
    ASSERT_TRUE(mutated(*collecte));
    EXPECT_EQ(alerts_.requests().back(),
              (AlertRequest{AlertStyle::warning,
                            QStringLiteral("Retirer cette passkey de Quillmar ?"),
                            QStringLiteral("Compte : -compte technique/é\nSite : site inconnu\n\n"
                                           "La suppression est locale à Quillmar et ne révoque "
                                           "pas nécessairement la passkey sur le site. La "
                                           "révocation distante se fait dans les réglages du "
                                           "compte concerné."),
                            {QStringLiteral("Retirer de Quillmar"), QStringLiteral("Annuler")}}));
    // The account starting with "-" travels joined with "=" as one word, so it stays the option's
    // value instead of being read as another option; the credentials remove above passes its
    // account as a separate word.
    EXPECT_EQ(changes(), (std::vector<Words>{{"vault", "passkeys", "remove", "--realm", "collecte",
                                              "--realm-created-at", c.createdAt,
                                              "--account=-compte technique/é", "--json"}}));
    EXPECT_FALSE(hasItem(kTechnicalPasskey));
}

// --- Collisions ------------------------------------------------------------------------------

class VaultCollisionResolution : public VaultWindowDialogs {
  protected:
    // "partenaire" can use only the old variant: keeping the other one must carry its grant over.
    std::unique_ptr<VaultWindowController> openWithCollision() {
        // Grants "partenaire" the old variant before the window opens, so the loaded state carries
        // that grant.
        control({"vault", "grants", "add", "partenaire", kCrmAliceOld, "--json"});
        std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
        // Selecting one of the colliding items lets resolveCollisionClicked act on its group.
        selectItem(*w, kCrmAliceOld);
        return w;
    }

    // Keeps the first variant; returns the pop-up's entries.
    QStringList resolve(VaultWindowController& w) {
        QStringList entries;
        // The step records the pop-up's entries, checks that the first variant is preselected and
        // answers primary to keep it; entries is captured by reference, so the step must run
        // before resolve returns.
        dialogs_.queue([&entries](QWidget& accessory) {
            auto& variants = dynamic_cast<QComboBox&>(accessory);
            for (int i = 0; i < variants.count(); ++i) {
                entries << variants.itemText(i);
            }
            EXPECT_EQ(variants.currentIndex(), 0);
            return AlertAnswer::primary;
        });
        // The spy is created before the click so a signal sent during the click is still recorded.
        QSignalSpy done(&w, &VaultWindowController::collisionResolutionHandled);
        w.resolveCollisionClicked();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE(done.wait(30000));
        EXPECT_TRUE(loaded(w));
        return entries;
    }
};

TEST_F(VaultCollisionResolution, KeepsTheChosenVariantAndTouchesNoOtherGroup) {
    std::unique_ptr<VaultWindowController> w = openWithCollision();
    const QStringList entries = resolve(*w);
    // Entry 1 is the v2 item with a TOTP, entry 2 the older v1 one; keeping index 0 keeps
    // kCrmAlice.
    EXPECT_EQ(entries, (QStringList{
                           "Variante 1 [ID: crmalice…] — v2 (mot de passe présent, TOTP présent)",
                           "Variante 2 [ID: crmalice…] — v1 (mot de passe présent, sans TOTP)",
                       }));
    const AlertRequest& asked = dialogs_.requests().back();
    EXPECT_EQ(asked.messageText, QStringLiteral("Résolution de collision"));
    EXPECT_EQ(asked.buttons, (QStringList{"Conserver cette variante", "Annuler"}));
    EXPECT_TRUE(asked.informativeText.startsWith(
        QStringLiteral("Plusieurs identifiants existent pour l'origine « crm.example.com » et "
                       "l'utilisateur « alice ».\n\n")));
    // The grant is copied to the kept item first, and only then is the old item removed, its id
    // repeated after --confirm.
    EXPECT_EQ(changes(),
              (std::vector<Words>{
                  {"vault", "grants", "add", "partenaire", kCrmAlice, "--json"},
                  {"vault", "items", "remove", kCrmAliceOld, "--confirm", kCrmAliceOld, "--json"},
              }));
    EXPECT_TRUE(hasItem(kCrmAlice));
    EXPECT_FALSE(hasItem(kCrmAliceOld));
    // Items outside the collision group are all still there.
    EXPECT_TRUE(hasItem(kSalesMail) && hasItem(kBank) && hasItem(kPortalPasskey));
}

// A removal after a failed transfer would cut "partenaire" off from the site for good.
TEST_F(VaultCollisionResolution, AFailedGrantTransferRemovesNothing) {
    std::unique_ptr<VaultWindowController> w = openWithCollision();
    // Makes the tool fail grants commands, so the grant transfer fails.
    control({"dev", "fail-command", "grants", "1", "1"});
    QString statusAfterResolution;
    // The status is read when the signal fires, inside the resolution, since resolve() returns
    // only after the window has reloaded.
    QObject::connect(w.get(), &VaultWindowController::collisionResolutionHandled, w.get(),
                     [&] { statusAfterResolution = w->controls().statusLabel->text(); });
    resolve(*w);
    EXPECT_EQ(statusAfterResolution, QStringLiteral("La mise à jour a échoué."));
    // Only the grant attempt was sent; no removal followed the failure.
    EXPECT_EQ(changes(), (std::vector<Words>{
                             {"vault", "grants", "add", "partenaire", kCrmAlice, "--json"},
                         }));
    EXPECT_TRUE(hasItem(kCrmAlice));
    EXPECT_TRUE(hasItem(kCrmAliceOld));
    // Four rows after the refresh, with both variants still listed.
    EXPECT_EQ(w->passwordModel()->rowCount(), 4);  // refreshed, both variants still there
}

// --- Reveal ----------------------------------------------------------------------------------

class VaultReveal : public VaultWindowDialogs {
  protected:
    std::unique_ptr<VaultWindowController> openSelected() {
        std::unique_ptr<VaultWindowController> w = openLoaded("equipe-ventes");
        selectItem(*w, kSalesMail);
        return w;
    }

    // Presses the button with the user's presence confirmed; whether the password came up.
    bool reveal(VaultWindowController& w) {
        // Queues the confirmation before the click; the result is the second argument of the first
        // revealHandled emission, and a wait that times out also yields false.
        presence_.queueAnswer(UserPresenceOutcome::confirmed);
        QSignalSpy handled(&w, &VaultWindowController::revealHandled);
        w.controls().revealButton->click();
        return handled.wait(30000) && handled.front().at(1).toBool();
    }

    // Shown means the visible field holds the password and is visible, the masked field is hidden
    // and the button offers "Masquer".
    static bool shows(const VaultWindowController& w, const QString& password) {
        const VaultWindowLayout& c = w.controls();
        return c.visibleRevealField->text() == password && !c.visibleRevealField->isHidden() &&
               c.secureRevealField->isHidden() && c.revealButton->text() == "Masquer";
    }

    // Whether any object of the window gives `text` to assistive tools (name, value,
    // description or text), as a screen reader would ask for it.
    static bool exposedToAssistiveTools(const VaultWindowController& w, const QString& text) {
        // Visits every child widget of the window; widgets without an accessible interface are
        // skipped.
        for (QWidget* widget : w.window()->findChildren<QWidget*>()) {
            QAccessibleInterface* object = QAccessible::queryAccessibleInterface(widget);
            if (object == nullptr) {
                continue;
            }
            for (const QAccessible::Text kind :
                 {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
                if (object->text(kind).contains(text)) {
                    return true;
                }
            }
            // Also reads the whole text through the text interface, from 0 to its character count,
            // as an assistive tool reading the field would.
            if (QAccessibleTextInterface* shown = object->textInterface();
                shown != nullptr && shown->text(0, shown->characterCount()).contains(text)) {
                return true;
            }
        }
        return false;
    }

    // Hidden means both fields are empty, only the masked field is visible, the button offers
    // "Afficher" and neither the controller nor its state names a revealed account.
    static void expectHidden(const VaultWindowController& w) {
        const VaultWindowLayout& c = w.controls();
        EXPECT_TRUE(c.visibleRevealField->text().isEmpty());
        EXPECT_TRUE(c.secureRevealField->text().isEmpty());
        EXPECT_TRUE(c.visibleRevealField->isHidden());
        EXPECT_FALSE(c.secureRevealField->isHidden());
        EXPECT_EQ(c.revealButton->text(), QStringLiteral("Afficher"));
        EXPECT_FALSE(w.revealedAccount());
        EXPECT_FALSE(w.vaultState().revealedAccount);
    }
};

TEST_F(VaultReveal, ShowsThePasswordAndASecondPressHidesItWithoutAsking) {
    std::unique_ptr<VaultWindowController> w = openSelected();
    ASSERT_TRUE(reveal(*w));
    EXPECT_TRUE(shows(*w, kSalesMailPassword));
    // Shown, a screen reader reads it like the eye does; masked again, nothing gives it away.
    EXPECT_TRUE(exposedToAssistiveTools(*w, kSalesMailPassword));
    EXPECT_EQ(w->revealedAccount(), std::optional<std::string>("messagerie_ventes"));
    EXPECT_EQ(w->vaultState().revealedAccount, std::optional<std::string>("messagerie_ventes"));
    EXPECT_EQ(presence_.reasons(),
              (std::vector<QString>{"Afficher le mot de passe de l'identifiant sélectionné"}));
    // The second press hides the password without a new presence request: one reason recorded and
    // none pending.
    w->controls().revealButton->click();
    expectHidden(*w);
    EXPECT_FALSE(exposedToAssistiveTools(*w, kSalesMailPassword));
    EXPECT_EQ(presence_.reasons().size(), 1u);
    EXPECT_EQ(presence_.pendingCount(), 0u);
}

TEST_F(VaultReveal, EveryChangeOfViewAndTheTimerPurgeAShownPassword) {
    std::unique_ptr<VaultWindowController> w = openSelected();
    const VaultWindowLayout& c = w->controls();
    struct Event {
        const char* name;
        std::function<void()> act;
    };
    // Each event is one way a shown password must be purged; "timer" waits until the controller no
    // longer names a revealed account.
    const Event events[] = {
        {"timer",
         [&] { ASSERT_TRUE(testing::processEventsUntil([&] { return !w->revealedAccount(); })); }},
        {"selection change", [&] { selectItem(*w, kCrmAlice); }},
        {"tab change", [&] { c.tabControl->setCurrentIndex(1); }},
        {"window losing activation",
         [&] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(w->window(), &deactivate);
         }},
        {"window closing", [&] { w->window()->close(); }},
        {"invalidation", [&] { w->invalidateRealm(); }},
    };
    for (const Event& event : events) {
        SCOPED_TRACE(event.name);
        // Only the first period is short: the others must not end before their event.
        w->setRevealPurgeDelay(std::string_view(event.name) == "timer"
                                   ? std::chrono::milliseconds(50)
                                   : VaultRevealSession::kPurgeDelay);
        // The "window closing" round hides the window, so the next round shows it again and waits
        // for the reload before revealing.
        if (w->window()->isHidden()) {
            w->showAndRefresh();
            ASSERT_TRUE(loaded(*w));
        }
        // Earlier rounds change the tab and selection, so both are reset before each reveal.
        c.tabControl->setCurrentIndex(0);
        selectItem(*w, kSalesMail);
        ASSERT_TRUE(reveal(*w));
        event.act();
        expectHidden(*w);
    }
}

TEST_F(VaultReveal, AResultArrivingAfterAPurgeIsNotShown) {
    std::unique_ptr<VaultWindowController> w = openSelected();
    // One spy for the whole test; front() is the first reveal's result.
    QSignalSpy handled(w.get(), &VaultWindowController::revealHandled);

    // Purged while the tool reads the password.
    w->controls().revealButton->click();
    ASSERT_TRUE(presence_.answerPending(UserPresenceOutcome::confirmed));
    w->purgeReveal();
    ASSERT_TRUE(handled.wait(30000));
    EXPECT_FALSE(handled.front().at(1).toBool());
    expectHidden(*w);

    // Purged while the user is still being asked: the tool is not even asked.
    control({"dev", "clear-commands"});
    w->controls().revealButton->click();
    // The window loses activation while the presence request is still pending; the confirmation
    // that follows must not start a reveal.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(w->window(), &deactivate);
    ASSERT_TRUE(presence_.answerPending(UserPresenceOutcome::confirmed));
    // Waits for the pool and then processes events, so any result already queued is handled before
    // the checks.
    ASSERT_TRUE(pool_.waitForIdle(30000));
    QCoreApplication::processEvents();
    expectHidden(*w);
    EXPECT_TRUE(testing::receivedCommands(home_.str()).empty());
}

TEST_F(VaultReveal, AMisbehavingToolShowsNothing) {
    std::unique_ptr<VaultWindowController> w = openSelected();
    // Each fault makes the tool misbehave during one reveal; none may show anything, and the final
    // reveal expects success after the last fault.
    for (const char* fault : {"short-echo", "wrong-echo", "no-ack-wait", "oversized", "exit-1"}) {
        SCOPED_TRACE(fault);
        control({"dev", "reveal-fault", fault});
        EXPECT_FALSE(reveal(*w));
        expectHidden(*w);
    }
    // And the next, well-behaved reveal works.
    EXPECT_TRUE(reveal(*w));
}

TEST_F(VaultReveal, PresenceRefusedOrUnavailable) {
    std::unique_ptr<VaultWindowController> w = openSelected();
    // A refused or cancelled presence check hides the password quietly, with no alert.
    presence_.queueAnswer(UserPresenceOutcome::failedOrCancelled);
    w->controls().revealButton->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return presence_.reasons().size() == 1; }));
    ASSERT_TRUE(pool_.waitForIdle(30000));
    QCoreApplication::processEvents();
    expectHidden(*w);
    EXPECT_TRUE(alerts_.requests().empty());

    // An unavailable presence check raises an alert saying so; in neither case does a command
    // reach the tool, whose record was cleared when the window opened.
    presence_.queueAnswer(UserPresenceOutcome::notAvailable);
    alerts_.queueAnswer(AlertAnswer::primary);
    w->controls().revealButton->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !alerts_.requests().empty(); }));
    EXPECT_EQ(alerts_.requests()[0].informativeText,
              QStringLiteral("La présence utilisateur locale n'est pas disponible."));
    expectHidden(*w);
    EXPECT_TRUE(testing::receivedCommands(home_.str()).empty());
}

}  // namespace
}  // namespace quillmar
