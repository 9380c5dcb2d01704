// The vault window on the offscreen platform against the development control tool (see the
// fixture for the tool's seed).

#include "vault_window/vault_window_controller.h"
#include "app/realm_window_factory.h"
#include "app/realm_window_router.h"
#include "model/gui_model.h"
#include "platform/command_pool.h"
#include "tests/support/control_tool.h"
#include "tests/support/heap_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/spawned_process.h"
#include "tests/vault_window/vault_window_fixture.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_table_cells.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace json = boost::json;
using namespace testing;  // the fixture's seeded identifiers and waits

// Runs VaultWindowController end to end on the offscreen platform against the development control
// tool, which logs every command it receives under the fixture's home directory. Each test opens a
// window for one seeded realm and drives it through refreshVault, submitMutation, toggleItemGrant,
// mouse clicks and key presses. It then checks the logged command lines, the table models, the
// status line and the buttons. The fixture's control() both arms tool faults (fail-command,
// fail-next, delay-next) and reads the tool's state, and clear-commands before a window opens
// keeps only that window's commands in the log. Refreshes and mutations run on pool_ and report
// through refreshHandled and mutationHandled, whose first argument is a generation from
// refreshFence().
const QString kUnavailable = QStringLiteral("Coffre indisponible.");
// Status text after a failed change; the tool's own message goes into the status line's tooltip.
const QString kUpdateFailed = QStringLiteral("La mise à jour a échoué.");

// Helpers over the fixture for opening windows, waiting on signals by generation, and reading the
// command log and the models' cells.
class VaultWindowWithControlTool : public testing::VaultWindowFixture {
  protected:
    // The commands the test itself sent to learn the realm are forgotten.
    std::unique_ptr<VaultWindowController> open(const std::string& id) {
        // Looking the realm up is itself a tool command, so the log is cleared after it and before
        // the controller is built.
        const QuillmarRealm r = realm(id);
        control({"dev", "clear-commands"});
        // The controller gets the realm's id, creation time and display name, the executable
        // paths, and the fixture's shared command pool and scripted alert presenter.
        return std::make_unique<VaultWindowController>(r.realmId, r.createdAt, r.displayName,
                                                       resolveExecPaths(), pool_, alerts_);
    }

    // Shows the window and waits for its first load.
    std::unique_ptr<VaultWindowController> openShownAndLoaded(const std::string& id) {
        std::unique_ptr<VaultWindowController> w = open(id);
        showAndWaitLoaded(*w);
        return w;
    }

    // Waits until `spy` has recorded a call whose first argument is `generation`; its arguments.
    static std::optional<QList<QVariant>> waitForGeneration(QSignalSpy& spy,
                                                            std::uint64_t generation) {
        // Scans every call already recorded first, since the awaited one may have arrived before
        // the call. It then waits for another emission and gives nullopt once a wait ends without
        // one.
        for (;;) {
            for (const QList<QVariant>& call : spy) {
                // Generations are compared as unsigned 64-bit values, the type refreshFence()
                // returns.
                if (call.at(0).toULongLong() == generation) {
                    return call;
                }
            }
            if (!spy.wait(30000)) {
                return std::nullopt;
            }
        }
    }

    // Until the faults armed with `dev` have been taken by the commands they were meant for.
    bool faultsTaken() {
        // Polls the tool's state while Qt events are processed; the fault list is empty once every
        // armed fault has been consumed.
        return testing::processEventsUntil([&] {
            const json::value state = json::parse(control({"dev", "state"}).output);
            return state.at("faults").as_array().empty();
        });
    }

    // With an empty family every logged command is kept; otherwise only those whose second word
    // matches, so "grants" keeps {"vault", "grants", ...}.
    std::vector<Words> commands(const std::string& family = {}) {
        std::vector<Words> out;
        for (Words& words : testing::receivedCommands(home_.str())) {
            // Checking the size first keeps a one-word command from being indexed past its end.
            if (family.empty() || (words.size() > 1 && words[1] == family)) {
                out.push_back(std::move(words));
            }
        }
        return out;
    }

    // Grant changes the window sent (the refreshes' grant lists left out).
    std::vector<Words> grantChanges() {
        std::vector<Words> out;
        for (Words& words : commands("grants")) {
            // A third word of "list" marks the grant listing every refresh issues; set, remove and
            // add are kept.
            if (words.size() > 2 && words[2] != "list") {
                out.push_back(std::move(words));
            }
        }
        return out;
    }

    static std::vector<std::string> shownItems(const VaultTableModel& model) {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            // A row with no item behind it, as in per-realm mode, is written "?".
            out.push_back(model.itemAt(row) != nullptr ? model.itemAt(row)->itemId : "?");
        }
        return out;
    }

    static std::vector<QString> column(const VaultTableModel& model, const char* identifier) {
        std::vector<QString> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            // A cell with no text is written "∅", as in the cells test.
            out.push_back(model.cellText(row, QString::fromLatin1(identifier)).value_or("∅"));
        }
        return out;
    }

    static std::vector<bool> ticks(const VaultTableModel& model) {
        std::vector<bool> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.push_back(model.accessCell(row).value_or(VaultAccessCell{}).checked);
        }
        return out;
    }

    static void clickAccessBox(VaultWindowController& w, int row) {
        QTableView* table = w.controls().credentialTable;
        // Clicks the centre of the row's access cell, column 0, through the view's viewport, so
        // the click takes the same path as a user's rather than a direct setData.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(row, 0)).center());
    }

    static QString status(const VaultWindowController& w) {
        return w.controls().statusLabel->text();
    }
};

// --- Loading ---------------------------------------------------------------------------------

TEST_F(VaultWindowWithControlTool, ARefusedRealmIsUnavailableWithoutAnyPerRealmCommand) {
    struct Case {
        const char* realmId;
        const char* createdAt;
    };
    // A realm id containing a space, an empty creation time, and "..": each is refused before any
    // per-realm command runs.
    for (const Case& c : {Case{"bad realm", "2024-03-04T09:30:00.000Z"}, Case{"archives", ""},
                          Case{"..", "2024-03-04T09:30:00.000Z"}}) {
        SCOPED_TRACE(std::string(c.realmId) + " / " + c.createdAt);
        // Clearing per case keeps the command check below to this case's window.
        control({"dev", "clear-commands"});
        VaultWindowController w(c.realmId, c.createdAt, "Refusé", resolveExecPaths(), pool_,
                                alerts_);
        w.refreshVault();
        ASSERT_TRUE(loaded(w));
        EXPECT_EQ(status(w), kUnavailable);
        EXPECT_FALSE(w.vaultState().isAvailable);
        EXPECT_FALSE(w.controls().addCredentialButton->isEnabled());
        EXPECT_EQ(w.passwordModel()->rowCount(), 0);
        EXPECT_EQ(w.passkeyModel()->rowCount(), 0);
        // Only the three lists that take no realm are asked for; none carries --realm.
        EXPECT_EQ(commands(), (std::vector<Words>{{"vault", "items", "list", "--json"},
                                                  {"vault", "grants", "list", "--json"},
                                                  {"realms", "list", "--json"}}));
    }
}

TEST_F(VaultWindowWithControlTool, LoadsSortedItemsAndFallsBackToThePerRealmLists) {
    // Read before opening, because open() clears the log after its own lookup.
    const QuillmarRealm ventes = realm("equipe-ventes");
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    EXPECT_EQ(w->window()->windowTitle(), QStringLiteral("Coffre — Équipe ventes"));
    EXPECT_EQ(status(*w), QString());
    // The per-realm lists come first with --realm and --realm-created-at, then the three lists
    // that take no realm.
    EXPECT_EQ(commands(), (std::vector<Words>{
                              {"vault", "credentials", "list", "--realm", "equipe-ventes",
                               "--realm-created-at", ventes.createdAt, "--json"},
                              {"vault", "passkeys", "list", "--realm", "equipe-ventes",
                               "--realm-created-at", ventes.createdAt, "--json"},
                              {"vault", "items", "list", "--json"},
                              {"vault", "grants", "list", "--json"},
                              {"realms", "list", "--json"},
                          }));

    // Items by origin in code-point order ("*" < "c" < "h"), a passkey without rpId first.
    EXPECT_EQ(shownItems(*w->passwordModel()),
              (std::vector<std::string>{kBank, kCrmAliceOld, kCrmAlice, kSalesMail}));
    // Usernames follow the item order; the first item has none and reads "—".
    EXPECT_EQ(column(*w->passwordModel(), "username"),
              (std::vector<QString>{"—", "alice", "alice", "ventes@example.org"}));
    EXPECT_EQ(column(*w->passwordModel(), "totp"),
              (std::vector<QString>{"absent", "absent", "présent", "absent"}));
    // kBank is the only credential item not granted to this realm.
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(shownItems(*w->passkeyModel()),
              (std::vector<std::string>{kTechnicalPasskey, kPortalPasskey}));
    EXPECT_EQ(column(*w->passkeyModel(), "state"), (std::vector<QString>{"counted", "synced"}));
    std::vector<std::string> accounts;
    // The per-realm list stays in account order, unlike the tables, which follow the items.
    for (const VaultCredentialMetadata& c : w->vaultState().credentials) {
        accounts.push_back(c.account);
    }
    EXPECT_EQ(accounts,
              (std::vector<std::string>{"crm-alice", "crm-alice-ancien", "messagerie_ventes"}));
    std::vector<std::string> names;
    for (const QuillmarRealm& r : w->vaultState().realms) {
        names.push_back(r.displayName);
    }
    // Expected in code-point order: capitals before "c", and "É" after every ASCII letter.
    EXPECT_EQ(names, (std::vector<std::string>{"Archives", "Local", "Portail partenaire",
                                               "collecte nocturne", "Équipe ventes"}));

    // Without the item list the tables show this realm's own records, every box ticked and inert.
    control({"dev", "fail-command", "items", "1", "1"});
    // With the item listing failing, the window falls back to the per-realm records and shows no
    // error.
    w->refreshVault();
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(status(*w), QString());
    EXPECT_FALSE(w->passwordModel()->showsItems());
    EXPECT_EQ(column(*w->passwordModel(), "account"),
              (std::vector<QString>{"crm-alice", "crm-alice-ancien", "messagerie_ventes"}));
    EXPECT_EQ(column(*w->passkeyModel(), "account"),
              (std::vector<QString>{"lea.martin@portail.example.com"}));
    EXPECT_EQ(column(*w->passkeyModel(), "state"), (std::vector<QString>{"locale"}));
    // Per-realm rows belong to this realm: ticked and not clickable.
    EXPECT_EQ(w->passwordModel()->accessCell(0), (VaultAccessCell{true, false, {}}));

    // Without the grants the items are back, none granted.
    control({"dev", "fail-command", "grants", "1", "1"});
    // With the grant listing failing, the items come back but with the empty grants snapshot, so
    // nothing is ticked and no error is shown.
    w->refreshVault();
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(status(*w), QString());
    EXPECT_EQ(w->vaultState().grantsSnapshot, VaultRefreshState::emptyGrantsSnapshot());
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, false, false}));

    // Without this realm's credentials nothing is shown at all.
    control({"dev", "fail-command", "credentials", "1", "1"});
    // With this realm's credential listing failing, the whole vault is unavailable: both tables
    // empty and adding disabled.
    w->refreshVault();
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(status(*w), kUnavailable);
    EXPECT_EQ(w->passwordModel()->rowCount(), 0);
    EXPECT_EQ(w->passkeyModel()->rowCount(), 0);
    EXPECT_FALSE(w->controls().addCredentialButton->isEnabled());
}

// --- Grants ----------------------------------------------------------------------------------

TEST_F(VaultWindowWithControlTool, AccessBoxesSendGrantsSetThenRemoveThenAdd) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("archives");  // mode none
    ASSERT_EQ(shownItems(*w->passwordModel()),
              (std::vector<std::string>{kBank, kCrmAliceOld, kCrmAlice, kSalesMail}));
    ASSERT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, false, false}));

    QSignalSpy mutations(w.get(), &VaultWindowController::mutationHandled);
    // Row 2 is kCrmAlice.
    clickAccessBox(*w, 2);
    // The box shows the click at once; the vault's answer follows with the refresh.
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, true, false}));
    // The mutation's result comes first, then the refresh it triggers is waited for, after which
    // the tick matches what the vault reports.
    ASSERT_TRUE(mutations.wait(30000));
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, true, false}));

    // Unticks kCrmAlice again, then ticks kSalesMail in row 3.
    clickAccessBox(*w, 2);
    ASSERT_TRUE(mutations.wait(30000));
    ASSERT_TRUE(loaded(*w));
    clickAccessBox(*w, 3);
    ASSERT_TRUE(mutations.wait(30000));
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, false, true}));
    // The first grant in mode none goes through "set" with mode list and the one item; later
    // toggles use "remove" and "add" on that list.
    EXPECT_EQ(grantChanges(), (std::vector<Words>{
                                  {"vault", "grants", "set", "archives", "--mode", "list",
                                   "--items", kCrmAlice, "--json"},
                                  {"vault", "grants", "remove", "archives", kCrmAlice, "--json"},
                                  {"vault", "grants", "add", "archives", kSalesMail, "--json"},
                              }));
    for (const QList<QVariant>& call : mutations) {
        EXPECT_TRUE(call.at(1).toBool() && call.at(2).toBool());  // current and succeeded
    }
}

TEST_F(VaultWindowWithControlTool, InModeAllEveryBoxIsTickedInertAndExplained) {
    // The "local" realm is the one checked here for mode all: every box in both tables is ticked
    // and inert with the all-mode tooltip.
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("local");
    for (const VaultTableModel* model : {w->passwordModel(), w->passkeyModel()}) {
        ASSERT_GT(model->rowCount(), 0);
        for (int row = 0; row < model->rowCount(); ++row) {
            EXPECT_EQ(model->accessCell(row),
                      (VaultAccessCell{true, false, kAllModeAccessTooltip}));
        }
    }
    // A click on an inert box starts nothing: no load is under way and no grant command was sent.
    clickAccessBox(*w, 0);
    EXPECT_FALSE(w->isLoading());
    EXPECT_TRUE(grantChanges().empty());
}

// --- Generations -----------------------------------------------------------------------------

TEST_F(VaultWindowWithControlTool, OfTwoRefreshesBackToBackOnlyTheSecondIsApplied) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    QSignalSpy refreshes(w.get(), &VaultWindowController::refreshHandled);

    // The first refresh's credential list is slow and then fails.
    control({"dev", "delay-next", "1", "3000", "--only", "credentials"});
    // Both faults are limited to the credentials listing: the tool first holds it up, then makes
    // it fail.
    control({"dev", "fail-next", "1", "1", "--only", "credentials"});
    w->refreshVault();
    // refreshFence() reads the generation just given to this refresh.
    const std::uint64_t first = w->refreshFence();
    // Waiting until both faults are taken makes sure they hit the first refresh, not the second.
    ASSERT_TRUE(faultsTaken());
    w->refreshVault();
    const std::uint64_t second = w->refreshFence();

    // Both generations are reported through refreshHandled; the second argument tells whether that
    // result was applied.
    const auto firstCall = waitForGeneration(refreshes, first);
    const auto secondCall = waitForGeneration(refreshes, second);
    ASSERT_TRUE(firstCall && secondCall);
    // The first is reported as not applied, so its failure never reaches the state, which stays
    // available with three credentials from the second.
    EXPECT_FALSE(firstCall->at(1).toBool());
    EXPECT_TRUE(secondCall->at(1).toBool());
    EXPECT_TRUE(w->vaultState().isAvailable);
    EXPECT_EQ(status(*w), QString());
    EXPECT_EQ(w->vaultState().credentials.size(), 3u);

    // However late the first one's failure arrives, it changes nothing.
    w->handleRefreshResult(first, VaultWindowController::RefreshLists{});
    // The older generation's empty result, fed in by hand, is ignored: the tables keep four rows
    // and the status stays empty.
    EXPECT_TRUE(w->vaultState().isAvailable);
    EXPECT_EQ(w->passwordModel()->rowCount(), 4);
    EXPECT_EQ(status(*w), QString());
}

TEST_F(VaultWindowWithControlTool, ARefreshLandingDuringAMutationIsDropped) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    QSignalSpy refreshes(w.get(), &VaultWindowController::refreshHandled);
    QSignalSpy mutations(w.get(), &VaultWindowController::mutationHandled);
    QString statusWhenMutationDone;
    // Captures the status line as it is when the mutation is reported, before the mutation's own
    // refresh replaces it.
    QObject::connect(w.get(), &VaultWindowController::mutationHandled, w.get(),
                     [&] { statusWhenMutationDone = status(*w); });

    // A mutation slower than a refresh: stopping an already stopped realm, held up by the tool.
    control({"dev", "delay-next", "1", "4000", "--only", "stop"});
    // The tool holds up the stop command, so the refresh started here finishes while the mutation
    // is still running.
    w->refreshVault();
    const std::uint64_t refresh = w->refreshFence();
    // The mutation takes a newer generation, which makes the refresh started just before it stale.
    w->submitMutation({"realms", "stop", "archives"});
    const std::uint64_t mutation = w->refreshFence();
    EXPECT_EQ(status(*w), QStringLiteral("Mise à jour du coffre…"));

    const auto dropped = waitForGeneration(refreshes, refresh);
    ASSERT_TRUE(dropped);
    // The stale refresh is reported as not applied, and the mutation's status line is left
    // standing.
    EXPECT_FALSE(dropped->at(1).toBool());
    EXPECT_TRUE(mutations.isEmpty()) << "the refresh should have landed first";
    EXPECT_EQ(status(*w), QStringLiteral("Mise à jour du coffre…"));

    const auto done = waitForGeneration(mutations, mutation);
    ASSERT_TRUE(done);
    // Both flags true: the mutation is current and succeeded.
    EXPECT_TRUE(done->at(1).toBool());
    EXPECT_TRUE(done->at(2).toBool());
    EXPECT_EQ(statusWhenMutationDone, QStringLiteral("Mise à jour effectuée."));
    // The mutation's own refresh follows and is applied.
    EXPECT_EQ(w->refreshFence(), mutation + 1);
    // The fence moved one past the mutation, for the follow-up refresh it started, which is
    // applied and clears the status.
    ASSERT_TRUE(loaded(*w));
    EXPECT_EQ(status(*w), QString());

    // The other way round: a refresh started after a mutation makes the mutation's outcome
    // stale, so it is not announced, but a refresh still follows it.
    control({"dev", "delay-next", "1", "2000", "--only", "stop"});
    // The stop command is held up and then fails.
    control({"dev", "fail-next", "1", "1", "--only", "stop"});
    w->submitMutation({"realms", "stop", "archives"});
    const std::uint64_t staleMutation = w->refreshFence();
    // This refresh takes a newer generation than the mutation, making the mutation's result stale.
    w->refreshVault();
    const auto stale = waitForGeneration(mutations, staleMutation);
    ASSERT_TRUE(stale);
    // Reported as neither current nor succeeded, and no status was set for it.
    EXPECT_FALSE(stale->at(1).toBool());
    EXPECT_FALSE(stale->at(2).toBool());
    EXPECT_EQ(statusWhenMutationDone, QString());
    // Two generations past the mutation: the refresh started here, and the one the stale mutation
    // still triggers.
    EXPECT_EQ(w->refreshFence(), staleMutation + 2);
    ASSERT_TRUE(loaded(*w));
}

// The refresh after a change would replace its failure with "Chargement du coffre…" at once: the
// failure is said again once that refresh has been applied, with the tool's own words as the
// status line's tooltip, unless something newer has started meanwhile.
TEST_F(VaultWindowWithControlTool, AFailedChangeIsSaidOnceItsRefreshIsApplied) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("archives");
    QLabel* line = w->controls().statusLabel;
    // The grant command fails with this message; its trailing newline is dropped in the tooltip.
    control({"dev", "fail-command", "grants", "1", "1", "realm 'archives' is busy\n"});
    w->toggleItemGrant(kSalesMail);
    ASSERT_TRUE(mutated(*w));
    EXPECT_EQ(status(*w), kUpdateFailed);
    EXPECT_EQ(line->toolTip(), QStringLiteral("realm 'archives' is busy"));
    // The failed grant leaves every box unticked.
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, false, false}));

    // The user moves on: the line gives way (here to nothing).
    w->controls().tabControl->setCurrentIndex(1);
    // Changing tab clears both the text and the tooltip.
    EXPECT_EQ(status(*w), QString());
    EXPECT_EQ(line->toolTip(), QString());
    w->controls().tabControl->setCurrentIndex(0);

    // A refresh started before the change's own one is applied leaves the failure unsaid.
    control({"dev", "fail-command", "grants", "1", "1", "busy again\n"});
    // Starting a refresh from the mutationHandled handler, once only, makes a refresh newer than
    // the mutation's own one.
    QObject::connect(
        w.get(), &VaultWindowController::mutationHandled, w.get(), [&] { w->refreshVault(); },
        Qt::SingleShotConnection);
    w->toggleItemGrant(kSalesMail);
    ASSERT_TRUE(mutated(*w));
    EXPECT_EQ(status(*w), QString());

    // A change that went through leaves the line empty, as before.
    w->toggleItemGrant(kSalesMail);
    // The third toggle goes through: kSalesMail, row 3, ticked, and the line empty.
    ASSERT_TRUE(mutated(*w));
    EXPECT_EQ(status(*w), QString());
    EXPECT_EQ(ticks(*w->passwordModel()), (std::vector<bool>{false, false, false, true}));
}

TEST_F(VaultWindowWithControlTool, ARefusedMutationRunsNothingAndLeavesNoCopyOfItsInput) {
    std::unique_ptr<VaultWindowController> w = open("equipe-ventes");
    // Taken before submitting, to show that the refused mutation takes no generation.
    const std::uint64_t fence = w->refreshFence();
    // The password lives on this stack only; the heap may hold no copy of it afterwards.
    char password[33] = "refusedmutation";
    // Fills bytes 15 to 31 with letters, so the secret is 32 characters with the terminator only
    // at index 32, outside the view.
    for (std::size_t i = 15; i < 32; ++i) {
        password[i] = static_cast<char>('a' + i % 26);
    }
    const std::string_view secret(password, 32);
    // With no argument words, the mutation is refused before anything runs, and the buffer built
    // from the secret is still the window's to dispose of.
    w->submitMutation(
        {}, VaultGUIContract::makeCredentialMutationBuffer({.add = true,
                                                            .account = "nouveau",
                                                            .origin = "https://nouveau.example.com",
                                                            .password = secret}));
    EXPECT_EQ(w->refreshFence(), fence);
    EXPECT_FALSE(w->isLoading());
    EXPECT_EQ(status(*w), QString());
    // Counts the copies of survivingPart(secret) found in process memory; none may remain once the
    // refused mutation has returned.
    EXPECT_EQ(testing::occurrencesInMemory(testing::survivingPart(secret)), 0u);
    // Waiting for the pool to go idle lets any command reach the tool before the log is read.
    ASSERT_TRUE(pool_.waitForIdle(30000));
    EXPECT_TRUE(commands().empty());
}

// --- Selection and the records the buttons act on --------------------------------------------

TEST_F(VaultWindowWithControlTool, TheSelectedItemKeepsItsSelectionAcrossAReSort) {
    const QuillmarRealm ventes = realm("equipe-ventes");
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    selectItem(*w, kCrmAlice);
    // kCrmAlice is the third item by origin.
    ASSERT_EQ(w->controls().credentialTable->currentIndex().row(), 2);

    // A new credential whose origin sorts before the selected one's pushes it one row down.
    w->submitMutation(
        VaultGUIContract::credentialAddArguments("equipe-ventes", ventes.createdAt),
        VaultGUIContract::makeCredentialMutationBuffer(
            {.add = true, .account = "aaa-nouveau", .origin = "https://aaa.example.com"}));
    QSignalSpy mutations(w.get(), &VaultWindowController::mutationHandled);
    ASSERT_TRUE(mutations.wait(30000));
    ASSERT_TRUE(loaded(*w));
    ASSERT_EQ(w->passwordModel()->rowCount(), 5);
    EXPECT_EQ(w->selectedItemId(), kCrmAlice);
    EXPECT_EQ(w->controls().credentialTable->selectionModel()->selectedRows().front().row(), 3);
    const std::optional<VaultItemMetadata> selected = w->vaultState().selectedItem();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->itemId, kCrmAlice);

    // A per-realm credential has no identity to follow: any refresh forgets it.
    control({"dev", "fail-command", "items", "2", "1"});
    // With the item listing failing, the table shows per-realm rows, which carry no item
    // identifier.
    w->refreshVault();
    ASSERT_TRUE(loaded(*w));
    w->controls().credentialTable->selectRow(0);
    // Row 0 is the new account, first in account order.
    ASSERT_EQ(w->selectedCredential().value_or(VaultCredentialMetadata{}).account, "aaa-nouveau");
    EXPECT_TRUE(w->controls().editButton->isEnabled());
    // A refresh in per-realm mode clears the selection, and with it the credential and the edit
    // button.
    w->refreshVault();
    ASSERT_TRUE(loaded(*w));
    EXPECT_TRUE(w->controls().credentialTable->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(w->selectedCredential());
    EXPECT_FALSE(w->controls().editButton->isEnabled());
}

TEST_F(VaultWindowWithControlTool, CollisionButtonOnlyForAGroupOfTwoOrMore) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    QPushButton* button = w->controls().resolveCollisionButton;
    EXPECT_TRUE(button->isHidden());
    // kCrmAlice and kCrmAliceOld share their site and user, so either one shows the collision
    // button, enabled.
    for (const std::string& item : {kCrmAlice, kCrmAliceOld}) {
        selectItem(*w, item);
        EXPECT_FALSE(button->isHidden()) << item;
        EXPECT_TRUE(button->isEnabled()) << item;
    }
    // An item without a collision hides and disables the button.
    for (const std::string& item : {kSalesMail, kBank}) {
        selectItem(*w, item);
        EXPECT_TRUE(button->isHidden()) << item;
        EXPECT_FALSE(button->isEnabled()) << item;
    }
    selectItem(*w, kCrmAlice);
    // On the passkeys tab the button is hidden, even with a colliding credential selected on the
    // other tab.
    w->controls().tabControl->setCurrentIndex(1);
    selectItem(*w, kPortalPasskey);
    EXPECT_TRUE(button->isHidden());
}

// The tables list items sorted by origin, the per-realm lists are sorted by account: the item's
// row says nothing about which credential it is. Buttons act only on the one record an item
// stands for.
TEST_F(VaultWindowWithControlTool, PerRealmActionsNeverReachAnUnmatchedOrAmbiguousRecord) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    const VaultWindowLayout& c = w->controls();
    // Why the buttons are greyed out is said on them and on the status line.
    const QString noRecord = QStringLiteral(
        "Cet item ne correspond à aucun identifiant unique de ce realm : il ne peut être ni "
        "modifié, ni supprimé, ni affiché d'ici.");
    const QString collision = QStringLiteral(
        "Plusieurs variantes de cet identifiant : gardez-en une avec « Résoudre collision… » "
        "pour le modifier, le supprimer ou l'afficher.");
    // One selected item, the per-realm account it resolves to if any, and the reason shown when it
    // resolves to none.
    struct Case {
        std::string item;
        std::optional<std::string> account;  // the credential acted on, if any
        QString reason;
    };
    const Case cases[] = {
        {kBank, std::nullopt, noRecord},          // row 0, not granted: no credential of this realm
        {kCrmAlice, std::nullopt, collision},     // two credentials share its site and user
        {kCrmAliceOld, std::nullopt, collision},  // the same pair from the other side
        {kSalesMail, "messagerie_ventes", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.item);
        selectItem(*w, k.item);
        const std::optional<VaultCredentialMetadata> selected = w->selectedCredential();
        // The three per-realm buttons are enabled only when the item resolves to exactly one
        // account; otherwise each carries the reason as its tooltip.
        EXPECT_EQ(selected ? std::optional<std::string>(selected->account) : std::nullopt,
                  k.account);
        for (QPushButton* b : {c.editButton, c.deleteCredentialButton, c.revealButton}) {
            EXPECT_EQ(b->isEnabled(), k.account.has_value()) << b->text().toStdString();
            EXPECT_EQ(b->toolTip(), k.reason) << b->text().toStdString();
        }
        EXPECT_EQ(status(*w), k.reason);
        EXPECT_TRUE(c.addCredentialButton->isEnabled());
    }
    // The last match, messagerie_ventes, is third in account order, so its per-realm row is 2.
    EXPECT_EQ(w->vaultState().selectedCredentialRow, 2);

    // On the passkeys tab no credential is selected and the status line is cleared.
    c.tabControl->setCurrentIndex(1);
    EXPECT_FALSE(w->selectedCredential());
    EXPECT_FALSE(c.editButton->isEnabled());
    EXPECT_EQ(status(*w), QString());
    selectItem(*w, kTechnicalPasskey);  // not this realm's
    EXPECT_FALSE(w->selectedPasskey());
    EXPECT_FALSE(c.removePasskeyButton->isEnabled());
    // Only the start of the tooltip is compared.
    EXPECT_TRUE(c.removePasskeyButton->toolTip().startsWith(
        QStringLiteral("Cette passkey ne correspond à aucune passkey unique de ce realm")));
    // The status line repeats the button's tooltip.
    EXPECT_EQ(status(*w), c.removePasskeyButton->toolTip());
    selectItem(*w, kPortalPasskey);
    EXPECT_EQ(c.removePasskeyButton->toolTip(), QString());
    EXPECT_EQ(w->selectedPasskey().value_or(VaultPasskeyMetadata{}).account,
              "lea.martin@portail.example.com");
    EXPECT_TRUE(c.removePasskeyButton->isEnabled());

    // Once granted to the realm, the bank item has its credential.
    c.tabControl->setCurrentIndex(0);
    QSignalSpy mutations(w.get(), &VaultWindowController::mutationHandled);
    // Granting kBank to the realm makes its item match the per-realm "banque" credential.
    w->toggleItemGrant(kBank);
    ASSERT_TRUE(mutations.wait(30000));
    ASSERT_TRUE(loaded(*w));
    selectItem(*w, kBank);
    EXPECT_EQ(w->selectedCredential().value_or(VaultCredentialMetadata{}).account, "banque");
    EXPECT_TRUE(c.deleteCredentialButton->isEnabled());
}

// --- Reveal row, lifecycle and routing -------------------------------------------------------

TEST_F(VaultWindowWithControlTool, EveryChangeOfViewPurgesTheRevealRow) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    const VaultWindowLayout& c = w->controls();
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The steps run in order, each on the window the previous one left; the same checks follow
    // each of them.
    const Step steps[] = {
        {"selection change", [&] { selectItem(*w, kSalesMail); }},
        {"tab change", [&] { c.tabControl->setCurrentIndex(1); }},
        {"refresh start", [&] { w->refreshVault(); }},
        {"failed refresh",
         [&] {
             // Waits for the refresh the previous step started before arming the failure.
             ASSERT_TRUE(loaded(*w));
             control({"dev", "fail-command", "passkeys", "1", "1"});
             w->refreshVault();
             QSignalSpy handled(w.get(), &VaultWindowController::refreshHandled);
             ASSERT_TRUE(handled.wait(30000));
         }},
        {"window losing activation",
         [&] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(w->window(), &deactivate);
         }},
        {"window closing", [&] { w->window()->close(); }},
        {"invalidation", [&] { w->invalidateRealm(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Every step must advance the reveal fence, show the secure field empty and the plain
        // field hidden, and put the button back to "Afficher".
        const std::uint64_t before = w->revealFence();
        step.act();
        EXPECT_GT(w->revealFence(), before);
        EXPECT_FALSE(c.secureRevealField->isHidden());
        EXPECT_TRUE(c.visibleRevealField->isHidden());
        EXPECT_TRUE(c.secureRevealField->text().isEmpty());
        EXPECT_EQ(c.revealButton->text(), QStringLiteral("Afficher"));
    }
}

TEST_F(VaultWindowWithControlTool, InvalidationDropsLateCompletionsAndEndsEverything) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    const QuillmarRealm ventes = realm("equipe-ventes");
    QSignalSpy mutations(w.get(), &VaultWindowController::mutationHandled);
    QSignalSpy refreshes(w.get(), &VaultWindowController::refreshHandled);

    // The stop command is held up, so the mutation is still running when the realm is invalidated.
    control({"dev", "delay-next", "1", "2000", "--only", "stop"});
    w->submitMutation({"realms", "stop", "archives"});
    const std::uint64_t mutation = w->refreshFence();
    w->invalidateRealm();
    EXPECT_TRUE(w->isInvalidated());
    // The binding to the realm's creation time is dropped.
    EXPECT_FALSE(w->isBound(ventes.createdAt));
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_FALSE(w->vaultState().isAvailable);
    EXPECT_EQ(w->passwordModel()->rowCount(), 0);
    EXPECT_FALSE(w->controls().addCredentialButton->isEnabled());
    EXPECT_FALSE(w->isLoading());

    // The late mutation is still reported, but as not current.
    const auto late = waitForGeneration(mutations, mutation);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->at(1).toBool());
    ASSERT_TRUE(pool_.waitForIdle(30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(refreshes.isEmpty()) << "no refresh follows a mutation of an invalidated window";
    // Only the first load's item listing is logged: the late mutation triggered no refresh.
    EXPECT_TRUE(commands("items").size() == 1u);

    // Terminal: nothing shows, loads, renames or sends any more.
    control({"dev", "clear-commands"});
    // After invalidation every call below is ignored: no window, no load, no rename, no tab
    // change, no command.
    w->showAndRefresh();
    w->refreshVault();
    w->updateDisplayName("Nouveau nom");
    w->toggleItemGrant(kBank);
    w->controls().tabControl->setCurrentIndex(1);
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_EQ(w->window()->windowTitle(), QStringLiteral("Coffre — Équipe ventes"));
    EXPECT_EQ(w->currentTab(), VaultWindowTab::passwords);
    ASSERT_TRUE(pool_.waitForIdle(30000));
    EXPECT_TRUE(commands().empty());

    // A controller released with a refresh under way is simply never called back.
    std::unique_ptr<VaultWindowController> released = open("equipe-ventes");
    // open() clears the log; the refresh is started and the controller deleted at once.
    released->refreshVault();
    released.reset();
    // Waiting for the pool and then processing events gives any late callback its chance to reach
    // the deleted controller.
    ASSERT_TRUE(pool_.waitForIdle(30000));
    QCoreApplication::processEvents();
}

TEST_F(VaultWindowWithControlTool, TheRouterReusesTheWindowUntilTheRealmIsRecreated) {
    RealmWindowRouter router(makeRealmWindowFactory(alerts_, pool_));
    // The first open creates a controller keyed by realm id, then shows and loads it.
    router.open(RealmWindowKind::vault, "archives", realms());
    ASSERT_EQ(router.table(RealmWindowKind::vault).size(), 1u);
    const std::shared_ptr<RealmWindowController> first =
        router.table(RealmWindowKind::vault).at("archives");
    // The router stores the base class; the vault kind gives a VaultWindowController.
    auto* window = dynamic_cast<VaultWindowController*>(first.get());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(loaded(*window));
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Coffre — Archives"));

    // Closing hides the window; the controller and its binding stay.
    window->window()->close();
    // Closing only hides the window: the controller stays bound to the realm's creation time.
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_TRUE(window->isBound(realm("archives").createdAt));

    // The menu entry again, with a new name: the same window, shown, renamed and reloaded.
    std::vector<QuillmarRealm> renamed = realms();
    for (QuillmarRealm& r : renamed) {
        if (r.realmId == "archives") {
            r.displayName = "Archives 2024";
        }
    }
    // Same id with a new name: the router reuses the controller, which shows, renames and reloads.
    router.open(RealmWindowKind::vault, "archives", renamed);
    EXPECT_EQ(router.table(RealmWindowKind::vault).at("archives"), first);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Coffre — Archives 2024"));
    ASSERT_TRUE(loaded(*window));
    EXPECT_EQ(commands("items").size(), 2u);
    // An empty name is ignored, so the title keeps the last one.
    window->updateDisplayName("");
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Coffre — Archives 2024"));
    window->updateDisplayName("Archives\n2025");  // one line, as the menu shows it
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Coffre — Archives 2025"));

    // Re-created under the same identifier: the old window is retired, a new one takes its place.
    control({"dev", "recreate", "archives"});
    // Once the tool has recreated the realm, prune with the fresh list retires and invalidates the
    // window bound to the old realm.
    router.prune(realms());
    EXPECT_TRUE(router.table(RealmWindowKind::vault).empty());
    EXPECT_TRUE(window->isInvalidated());
    EXPECT_FALSE(window->window()->isVisible());
    router.open(RealmWindowKind::vault, "archives", realms());
    ASSERT_EQ(router.table(RealmWindowKind::vault).size(), 1u);
    // Opening again builds a new controller bound to the new creation time.
    EXPECT_NE(router.table(RealmWindowKind::vault).at("archives"), first);
    auto* second = dynamic_cast<VaultWindowController*>(
        router.table(RealmWindowKind::vault).at("archives").get());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(loaded(*second));
    EXPECT_EQ(status(*second), QString());
    EXPECT_EQ(second->realmCreatedAt(), realm("archives").createdAt);
}

TEST_F(VaultWindowWithControlTool, VaultErrorsGoThroughTheAlertPresenter) {
    std::unique_ptr<VaultWindowController> w = open("archives");
    // Gives the scripted presenter an answer for the alert it is about to show.
    alerts_.queueAnswer(AlertAnswer::primary);
    w->showVaultError(QStringLiteral("Le domaine HTTPS est invalide."));
    ASSERT_EQ(alerts_.requests().size(), 1u);
    // A warning titled "Coffre indisponible" with the given message and a single OK button.
    EXPECT_EQ(alerts_.requests()[0], (AlertRequest{AlertStyle::warning,
                                                   QStringLiteral("Coffre indisponible"),
                                                   QStringLiteral("Le domaine HTTPS est invalide."),
                                                   {QStringLiteral("OK")}}));
    // The alert is the window's: over it, titled like it.
    EXPECT_EQ(alerts_.owners().at(0), w->window());
}

// Keyboard only: the arrows choose a row, Tab leaves the table for the buttons and comes round
// through the tabs, Ctrl+Tab changes the tab, Escape hides a shown password and then closes the
// window, Ctrl+W closes it.
TEST_F(VaultWindowWithControlTool, TheKeyboardReachesEveryControlAndClosesTheWindow) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    QWidget* window = w->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const VaultWindowLayout& c = w->controls();
    // Sends the key to whichever widget has focus and returns the widget focused afterwards.
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        return QApplication::focusWidget();
    };
    ASSERT_EQ(QApplication::focusWidget(), c.credentialTable);
    // Four Down presses from the table's start land on the fourth item, kSalesMail.
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Down);
    }
    ASSERT_EQ(w->selectedItemId(), std::optional<std::string>(kSalesMail));
    // Tab goes through the four credential buttons, then the tab bar, then back to the table; the
    // collision button is hidden for kSalesMail and not in the ring.
    const std::vector<QWidget*> ring = {
        c.addCredentialButton, c.editButton, c.deleteCredentialButton,
        c.revealButton,        c.tabControl, c.credentialTable};
    for (QWidget* expected : ring) {
        EXPECT_EQ(press(Qt::Key_Tab), expected) << expected->metaObject()->className();
    }
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), c.tabControl);
    EXPECT_EQ(press(Qt::Key_Tab), c.credentialTable);

    // Ctrl+Tab switches to the passkeys tab and its table takes focus.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), c.passkeyTable);
    EXPECT_EQ(w->currentTab(), VaultWindowTab::passkeys);
    // The remove button takes focus only when enabled, which depends on the passkey selected;
    // otherwise Tab goes to the tab bar.
    EXPECT_EQ(press(Qt::Key_Tab), c.removePasskeyButton->isEnabled()
                                      ? static_cast<QWidget*>(c.removePasskeyButton)
                                      : c.tabControl);
    // Ctrl+PageUp goes back to the passwords tab.
    press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w->currentTab(), VaultWindowTab::passwords);

    // The first Escape hides the revealed password and leaves the window open; the second closes
    // it.
    w->showRevealedPassword(VaultSecretBuffer(std::string_view("mot-de-passe")),
                            "messagerie_ventes");
    ASSERT_TRUE(w->revealedAccount());
    press(Qt::Key_Escape);
    EXPECT_FALSE(w->revealedAccount());
    EXPECT_TRUE(window->isVisible());
    press(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    // Shown and loaded again, so Ctrl+W has a visible, active window to close.
    w->showAndRefresh();
    ASSERT_TRUE(loaded(*w));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

// --- Layout ----------------------------------------------------------------------------------

// Both tabs at the window's designed size, saved for a developer to look at; every control inside
// the window and given at least the height it asks for.
TEST_F(VaultWindowWithControlTool, BothTabsFitTheDesignedSize) {
    std::unique_ptr<VaultWindowController> w = openShownAndLoaded("equipe-ventes");
    QWidget* window = w->window();
    // The designed size is 860 by 460.
    window->resize(VaultWindowLayout::kContentWidth, VaultWindowLayout::kContentHeight);
    ASSERT_EQ(window->size(), QSize(860, 460));
    selectItem(*w, kCrmAlice);  // shows the collision button too
    // The screenshots go under the build directory.
    const QString shots = QStringLiteral(QUILLMAR_BINARY_DIR "/vault-window-shots");
    QDir().mkpath(shots);

    const VaultWindowLayout& c = w->controls();
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        c.tabControl->setCurrentIndex(tab);
        if (tab == 0) {
            w->refreshVault();  // the status line and busy indicator in the picture too
        }
        QCoreApplication::processEvents();
        const QImage shot = window->grab().toImage();
        EXPECT_TRUE(shot.save(shots + (tab == 0 ? "/passwords.png" : "/passkeys.png")));

        QTableView* table = tab == 0 ? c.credentialTable : c.passkeyTable;
        // A visible horizontal scroll bar would mean the columns add up to more than the table's
        // width.
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << "columns wider than the table";
        EXPECT_GE(table->height(), 200);
        for (QWidget* child : window->findChildren<QWidget*>()) {
            // Only visible direct children of the window are checked; widgets nested deeper are
            // left out.
            if (!child->isVisible() || child->parentWidget() != window) {
                continue;
            }
            const QRect area = child->geometry();
            EXPECT_TRUE(window->rect().contains(area))
                << child->metaObject()->className() << " outside the window";
            EXPECT_GE(area.height(), child->minimumSizeHint().height())
                << child->metaObject()->className() << " squeezed";
        }
        // Waits for the tab-0 refresh to finish before the next tab is grabbed.
        ASSERT_TRUE(loaded(*w));
    }
}

}  // namespace
}  // namespace quillmar
