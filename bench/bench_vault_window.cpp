// One refresh result applied to the vault window, against a baseline of the same run:
// handleRefreshResult with 2,000 items (1,600 credentials, 400 passkeys, in shuffled order) and
// 2,000 per-realm credentials: the sorts, the table resets, the item-to-record matching, the
// selection restored by item identifier and the buttons brought up to date. The baseline resets a
// bare table model to as many rows (2,000 rows of six texts) in a table view of its own; "ratio"
// is ours / bare. The window is shown (offscreen) and painted between iterations, not during them.

#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "vault_window/vault_table_cells.h"
#include "vault_window/vault_window_controller.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::VaultWindowController;

constexpr int kItems = 2000;
constexpr int kCredentialItems = 1600;
constexpr int kCredentials = 2000;
constexpr const char* kRealm = "bench";

// Benchmarks never show a dialog.
class NoAlerts : public quillmar::AlertPresenter {
  protected:
    // Every alert resolves as dismissed without showing anything, so a controller that raises one
    // during a refresh carries on instead of blocking the run.
    quillmar::AlertAnswer show(const quillmar::AlertRequest&, QWidget*) override {
        return quillmar::AlertAnswer::dismissed;
    }
};

// Writes n in base 32 into 26 characters, least significant digit rightmost, with 'a' as the zero
// digit; for example n = 33 gives 'b' at index 25 and 'b' at index 24, so the identifier ends in
// "bb", and n = 0 stays all 'a'.
std::string itemId(int n) {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyz234567";
    std::string id(26, 'a');
    for (int i = 25; i >= 0 && n > 0; --i, n /= 32) {
        id[static_cast<std::size_t>(i)] = alphabet[n % 32];
    }
    return id;
}

std::string site(int n) {
    return "site" + std::to_string(n) + ".example.com";
}

// The fixed seed makes every call build the same batch; it is built once and copied before each
// iteration, so each refresh applies identical data.
VaultWindowController::RefreshLists lists() {
    std::mt19937 random(7);
    VaultWindowController::RefreshLists out;
    std::vector<quillmar::VaultItemMetadata> items;
    for (int i = 0; i < kItems; ++i) {
        quillmar::VaultItemMetadata item;
        item.itemId = itemId(i);
        // Indexes 0 to 1,599 become credentials and 1,600 to 1,999 passkeys; even credentials get
        // an https origin and odd ones a bare host.
        if (i < kCredentialItems) {
            item.kind = quillmar::VaultItemKind::credential;
            item.origin = i % 2 == 0 ? "https://" + site(i) : site(i);
            item.username = "user" + std::to_string(i);
            item.hasPassword = true;
            item.hasTotp = i % 3 == 0;
        } else {
            item.kind = quillmar::VaultItemKind::passkey;
            item.rpId = site(i);
            item.signCountMode = quillmar::VaultSignCountMode::synced;
        }
        items.push_back(std::move(item));
    }
    // Shuffled so that the controller's sorts have real reordering to do.
    std::shuffle(items.begin(), items.end(), random);
    out.items = std::move(items);

    std::vector<quillmar::VaultCredentialMetadata> credentials;
    for (int i = 0; i < kCredentials; ++i) {
        credentials.push_back({"account-" + std::to_string(i), site(i), "user" + std::to_string(i),
                               true, false, quillmar::VaultMetadataState::ready});
    }
    // The same generator continues from the item shuffle, so this order also depends on the item
    // list drawn first.
    std::shuffle(credentials.begin(), credentials.end(), random);
    out.credentials = std::move(credentials);

    std::vector<quillmar::VaultPasskeyMetadata> passkeys;
    // One passkey record per passkey item index, in index order and not shuffled.
    for (int i = kCredentialItems; i < kItems; ++i) {
        passkeys.push_back(
            {"passkey-" + std::to_string(i), site(i), quillmar::VaultPasskeyState::local});
    }
    out.passkeys = std::move(passkeys);

    quillmar::VaultGrantsSnapshot grants;
    quillmar::VaultRealmGrant grant{kRealm, quillmar::VaultGrantMode::list, {}};
    // Even indexes only: 1,000 of the 2,000 items are granted to the realm, credentials and
    // passkeys alike.
    for (int i = 0; i < kItems; i += 2) {
        grant.items.push_back(itemId(i));
    }
    grants.grants[kRealm] = std::move(grant);
    out.grantsSnapshot = std::move(grants);
    out.realms = std::vector<quillmar::QuillmarRealm>{};
    return out;
}

// The baseline: a table model that holds its rows as ready texts and does nothing else.
class BareModel : public QAbstractTableModel {
  public:
    using Row = std::array<QString, 6>;

    // The caller's vector leaves holding the previous rows, so freeing them happens when the
    // caller drops it, outside the timed span.
    void reset(std::vector<Row>& rows) {
        beginResetModel();
        rows_.swap(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& = QModelIndex()) const override {
        return static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 6; }
    // Every role but display returns an empty value, so the baseline pays for text alone.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) {
            return {};
        }
        return rows_[static_cast<std::size_t>(index.row())]
                    [static_cast<std::size_t>(index.column())];
    }

  private:
    std::vector<Row> rows_;
};

// Six texts per row, matching columnCount.
std::vector<BareModel::Row> bareRows() {
    std::vector<BareModel::Row> rows;
    for (int i = 0; i < kItems; ++i) {
        rows.push_back({QString(), QString::fromStdString(itemId(i)),
                        QString::fromStdString("https://" + site(i)),
                        QStringLiteral("user%1").arg(i), QStringLiteral("présent"),
                        QStringLiteral("absent")});
    }
    return rows;
}

void BM_ApplyRefreshResult(benchmark::State& state) {
    NoAlerts alerts;
    quillmar::CommandPool pool;
    VaultWindowController window(kRealm, "2026-01-01T00:00:00Z", "Banc d'essai",
                                 {"/usr/bin/node", "control.mjs"}, pool, alerts);
    // Shown and filled once before the loop, so each timed refresh replaces a populated, laid-out
    // table rather than filling an empty one.
    window.window()->show();
    const VaultWindowController::RefreshLists prepared = lists();
    window.handleRefreshResult(window.refreshFence(), prepared);
    QCoreApplication::processEvents();

    BareModel bare;
    QTableView bareView;
    bareView.setModel(&bare);
    bareView.resize(824, 240);
    bareView.show();
    std::vector<BareModel::Row> bareBatch = bareRows();
    // The baseline is prefilled too, keeping both sides at replacing 2,000 rows.
    bare.reset(bareBatch);
    QCoreApplication::processEvents();

    // Somewhere in the middle, so that restoring it has rows to look through.
    const std::string selected = itemId(kCredentialItems / 2 + 1);
    double oursSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        // The copy and the baseline rows are built before t0, so neither is counted.
        VaultWindowController::RefreshLists batch = prepared;
        std::vector<BareModel::Row> rows = bareRows();
        QTableView* table = window.controls().credentialTable;
        // The selection is set before each refresh and checked after it, so every iteration
        // exercises restoring it by item identifier.
        table->selectRow(window.passwordModel()->rowOfItem(selected));

        const auto t0 = Clock::now();
        window.handleRefreshResult(window.refreshFence(), std::move(batch));
        const auto t1 = Clock::now();
        bare.reset(rows);
        const auto t2 = Clock::now();

        // Checked after both timestamps, so the check is not measured; a mismatch stops the run
        // with an error.
        if (window.selectedItemId() != selected) {
            state.SkipWithError("the selection did not follow its item");
            break;
        }
        // Pending repaints run here, between timed spans, so painting falls in neither figure.
        QCoreApplication::processEvents();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        // The manual time reported is the controller's alone; the baseline shows up only in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursSeconds / n * 1e3;
    state.counters["bare_ms"] = bareSeconds / n * 1e3;
    state.counters["ratio"] = oursSeconds / bareSeconds;
}

}  // namespace

BENCHMARK(BM_ApplyRefreshResult)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // Set before the QApplication exists, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // After QApplication has taken its own options out of argc and argv, so the benchmark library
    // sees only what remains.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
