#pragma once

// What the vault window's tests share: a development control tool of their own, a command pool and
// an alert presenter that is given its answers, the tool's seeded item identifiers, and waits on
// the window's own signals.
//
// The tool's seed: realm "equipe-ventes" (mode list) sees three credentials, two of which collide
// (crm-alice and crm-alice-ancien: the same site and user), messagerie_ventes and one passkey;
// "archives" has mode none, "local" mode all; realm "collecte" has a passkey whose account starts
// with "-" and which names no site.

#include "platform/command_pool.h"
#include "tests/support/control_tool_fixture.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/spawned_process.h"
#include "vault_window/vault_table_cells.h"
#include "vault_window/vault_window_controller.h"

#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmar::testing {

using Words = std::vector<std::string>;

// The tool's fixed item identifiers.
inline std::string seededItemId(const std::string& tag) {
    return (tag + std::string(26, 'a')).substr(0, 26);
}
inline const std::string kCrmAlice = seededItemId("crmalice");
inline const std::string kCrmAliceOld = seededItemId("crmaliceancien");
inline const std::string kSalesMail = seededItemId("messagerieventes");
inline const std::string kBank = seededItemId("banquecollecte");
inline const std::string kPortalPasskey = seededItemId("passkeyportail");
inline const std::string kTechnicalPasskey = seededItemId("passkeytechnique");

class VaultWindowFixture : public ControlToolFixture {
  protected:
    void TearDown() override {
        pool_.waitForIdle(30000);
        ControlToolFixture::TearDown();
        EXPECT_EQ(alerts_.unansweredScript(), 0u);
    }

    // Waits until the latest refresh or mutation has been applied.
    static bool loaded(VaultWindowController& w) {
        QSignalSpy handled(&w, &VaultWindowController::refreshHandled);
        while (w.isLoading()) {
            if (!handled.wait(30000)) {
                return false;
            }
        }
        return true;
    }

    // Waits for the mutation a dialog or a check box started and the refresh after it.
    static bool mutated(VaultWindowController& w) {
        QSignalSpy mutations(&w, &VaultWindowController::mutationHandled);
        return mutations.wait(30000) && loaded(w);
    }

    // Shows `w` and waits for its first load.
    static void showAndWaitLoaded(VaultWindowController& w) {
        w.showAndRefresh();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.window()));
        EXPECT_TRUE(loaded(w));
    }

    static void selectItem(VaultWindowController& w, const std::string& itemId) {
        const bool passkeys = w.currentTab() == VaultWindowTab::passkeys;
        const VaultTableModel* model = passkeys ? w.passkeyModel() : w.passwordModel();
        QTableView* table = passkeys ? w.controls().passkeyTable : w.controls().credentialTable;
        const int row = model->rowOfItem(itemId);
        ASSERT_GE(row, 0) << itemId;
        table->selectRow(row);
    }

    CommandPool pool_;
    ScriptedAlertPresenter alerts_;
};

}  // namespace quillmar::testing
