// Two measurements of the tray application, each against a baseline of the same run:
// - rebuildMenuFromRealms with 500 realms (13 entries each) whose list changed, against building
//   bare QMenus with the same entries; "ratio" is ours / bare.
// - a whole refresh, from the start (a timer tick) to the menu rebuilt, with 3, 30 and 300 realms
//   of the development control tool, against one bare `realms list --json` of the same tool;
//   "ratio" is refresh / one list. Run from the repository root.

#include "app/app_delegate.h"
#include "app/status_refresh.h"
#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "process/run_subprocess.h"

#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Benchmarks never show a dialog.
class NoAlerts : public quillmar::AlertPresenter {
  protected:
    quillmar::AlertAnswer show(const quillmar::AlertRequest&, QWidget*) override {
        return quillmar::AlertAnswer::dismissed;
    }
};

std::vector<quillmar::QuillmarRealm> realms(int count) {
    std::vector<quillmar::QuillmarRealm> out;
    for (int i = 0; i < count; ++i) {
        const std::string id = "realm-" + std::to_string(i);
        out.emplace_back(id, "2026-01-01T00:00:00Z", "Realm " + std::to_string(i), "local",
                         std::nullopt, "", "running", i % 3 == 0 ? "stopped" : "running",
                         i % 2 == 0 ? "windowed" : "background", true);
    }
    return out;
}

// The same entries as the status menu, built with bare QMenus and QActions: a row per realm with
// its title and a submenu of thirteen entries with their states.
void bareMenu(const std::vector<quillmar::QuillmarRealm>& rows) {
    static const char* const kTitles[] = {"Démarrer",
                                          "Arrêter",
                                          "Redémarrer",
                                          nullptr,
                                          "Visible",
                                          "Invisible",
                                          "Ouvrir une fenêtre (temporaire)",
                                          "Refermer la fenêtre",
                                          nullptr,
                                          "Gérer les mots de passe…",
                                          "Configurer CAPTCHA…",
                                          nullptr,
                                          "Supprimer…"};
    QMenu menu;
    std::vector<std::unique_ptr<QMenu>> submenus;
    for (const quillmar::QuillmarRealm& realm : rows) {
        auto submenu = std::make_unique<QMenu>();
        const bool running = realm.observedState == "running";
        for (int j = 0; j < 13; ++j) {
            if (kTitles[j] == nullptr) {
                submenu->addSeparator();
                continue;
            }
            QAction* entry = submenu->addAction(QString::fromUtf8(kTitles[j]));
            entry->setEnabled(j == 0 ? !running : j == 1 || j == 6 || j == 7 ? running : true);
            if (j == 4 || j == 5) {
                entry->setCheckable(true);
                entry->setChecked((j == 4) == (realm.render == "windowed"));
            }
        }
        submenu->menuAction()->setText(QString::fromStdString(realm.rowTitle()));
        menu.addMenu(submenu.get());
        submenus.push_back(std::move(submenu));
    }
    menu.clear();
}

// rebuildMenuFromRealms at 500 realms whose list changed since the last refresh, against bare
// QMenus with the same entries. range(0): 0 = every realm changed state; 1 = the same, with
// every submenu already filled (as after a tray host read the whole menu); 2 = 500 realms never
// listed before.
void BM_RebuildMenu500(benchmark::State& state) {
    NoAlerts alerts;
    quillmar::CommandPool pool;
    quillmar::AppDelegate delegate(pool, alerts);
    delegate.setupStatusItem();
    const int variant = static_cast<int>(state.range(0));
    std::vector<quillmar::QuillmarRealm> lists[2] = {realms(500), realms(500)};
    for (quillmar::QuillmarRealm& realm : lists[1]) {
        realm.observedState = realm.observedState == "running" ? "stopped" : "running";
    }
    delegate.handleRefreshResult(lists[1], false, {});
    if (variant == 1) {
        for (QAction* row : delegate.statusMenu()->actions()) {
            if (row->menu() != nullptr) {
                emit row->menu()->aboutToShow();
            }
        }
    }
    double bare = 0;
    double ours = 0;
    int iteration = 0;
    for (auto _ : state) {
        std::vector<quillmar::QuillmarRealm>& rows = lists[iteration % 2];
        if (variant == 2) {
            for (quillmar::QuillmarRealm& realm : rows) {
                realm.realmId = "realm-" + std::to_string(iteration) + "-" +
                                realm.realmId.substr(realm.realmId.rfind('-') + 1);
            }
        }
        ++iteration;
        const auto t0 = Clock::now();
        bareMenu(rows);
        const auto t1 = Clock::now();
        delegate.handleRefreshResult(rows, false, {});
        const auto t2 = Clock::now();
        bare += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["bare_ms"] = bare / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ours_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = ours / bare;
}

std::string nodePath() {
    for (const char* candidate : {"/usr/local/bin/node", "/usr/bin/node"}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return "node";
}

void BM_RefreshTickToMenu(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/quillmar-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    ::setenv("HOME", home.c_str(), 1);
    const std::string control = "packaging/macos/control.mjs";
    const std::string node = nodePath();
    // The tool seeds five demo realms; fewer are had by dropping some.
    int seeded = 5;
    for (const char* id : {"archives", "collecte", "partenaire", "equipe-ventes"}) {
        if (seeded > count) {
            quillmar::runSubprocess(node, {control, "dev", "drop", id});
            --seeded;
        }
    }
    quillmar::runSubprocess(node, {control, "dev", "populate", std::to_string(count)});

    NoAlerts alerts;
    quillmar::CommandPool pool;
    quillmar::AppDelegate delegate(pool, alerts);
    delegate.setupStatusItem();
    int applied = 0;
    QObject::connect(&delegate, &quillmar::AppDelegate::refreshApplied, [&] { ++applied; });
    double bare = 0;
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        quillmar::runSubprocess(node, {control, "realms", "list", "--json"});
        const auto t1 = Clock::now();
        const int before = applied;
        delegate.statusRefresh().refreshIfIdle();
        while (applied == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const auto t2 = Clock::now();
        bare += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["list_ms"] = bare / static_cast<double>(state.iterations()) * 1e3;
    state.counters["refresh_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = ours / bare;
    state.counters["rows"] = static_cast<double>(delegate.realms().size());
    std::filesystem::remove_all(home);
}

}  // namespace

BENCHMARK(BM_RebuildMenu500)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_RefreshTickToMenu)
    ->Arg(3)
    ->Arg(30)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
