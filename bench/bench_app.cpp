// rebuildMenuFromRealms with 500 realms (13 entries each), against building the same number of
// bare QActions into a QMenu in the same run; "ratio" is ours / bare.

#include "app/app_delegate.h"
#include "platform/alert_presenter.h"

#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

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

void bareMenu(int realmCount) {
    QMenu menu;
    std::vector<std::unique_ptr<QMenu>> submenus;
    for (int i = 0; i < realmCount; ++i) {
        auto submenu = std::make_unique<QMenu>(QStringLiteral("Realm"));
        for (int j = 0; j < 13; ++j) {
            submenu->addAction(QStringLiteral("Entry"));
        }
        menu.addMenu(submenu.get());
        submenus.push_back(std::move(submenu));
    }
    menu.clear();
}

void BM_RebuildMenu500(benchmark::State& state) {
    quillmar::ScriptedAlertPresenter alerts;
    quillmar::AppDelegate delegate(alerts);
    delegate.setupStatusItem();
    const auto rows = realms(500);
    double bare = 0;
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bareMenu(500);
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

}  // namespace

BENCHMARK(BM_RebuildMenu500)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
