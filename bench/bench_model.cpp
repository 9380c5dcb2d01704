// The strict realm-list parser against a bare boost::json::parse of the same document, in the same
// run. What we add on top of the parse (typed member reads, stamp checks, the canonical
// uniqueness check, building the records) should cost less than the parse itself.

#include "model/gui_model.h"
#include "model/json_document.h"

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRealmCount = 10000;

// Shaped like the control tool's output: every member present, a few non-ASCII display names.
const std::string& realmListDocument() {
    static const std::string document = [] {
        std::string text = R"({"realms":[)";
        char id[32];
        for (int i = 0; i < kRealmCount; ++i) {
            std::snprintf(id, sizeof id, "realm-%05d", i);
            text += i == 0 ? "{" : ",{";
            text += R"("realm_id":")" + std::string(id) + "\",";
            text += R"("created_at":"2024-05-01T10:00:00.)" + std::to_string(i % 1000) + "Z\",";
            text += R"("display_name":")" + std::string(i % 10 == 0 ? "R\u00e9alm " : "Realm ") +
                    id + "\",";
            text += R"("transport":"local","service_origin":"http://127.0.0.1:9222",)";
            text += R"("data_dir":"/home/user/.quillmar/realms/)" + std::string(id) + "\",";
            text += R"("desired_state":"running","observed_state":"running",)";
            text += R"("render":"windowed","autostart":true})";
        }
        text += "]}";
        return text;
    }();
    return document;
}

void BM_BareJsonParse(benchmark::State& state) {
    const std::string& text = realmListDocument();
    for (auto _ : state) {
        boost::json::error_code ec;
        boost::json::value value = boost::json::parse(text, ec);
        benchmark::DoNotOptimize(value);
        if (ec) {
            state.SkipWithError("parse failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

// Our decoding step alone (UTF-8 check, parse into an arena): what is left of the strict parser
// after it is the cost of the realm rules and of building the records.
void BM_DecodeJsonDocument(benchmark::State& state) {
    const std::string& text = realmListDocument();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto document = quillmar::json_document::decodeJsonDocument(text, &arena);
        benchmark::DoNotOptimize(document);
        if (!document) {
            state.SkipWithError("document rejected");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeJsonDocument)->Unit(benchmark::kMillisecond);

void BM_ParseRealmsListStrict(benchmark::State& state) {
    const std::string& text = realmListDocument();
    for (auto _ : state) {
        auto realms = quillmar::GuiModel::parseRealmsListStrict(text);
        benchmark::DoNotOptimize(realms);
        if (!realms || realms->size() != kRealmCount) {
            state.SkipWithError("document rejected");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRealmsListStrict)->Unit(benchmark::kMillisecond);

// Shows the usual report (format and colour as the flags say), then our parser's CPU time as a
// multiple of the bare parse.
class RatioReporter : public benchmark::BenchmarkReporter {
  public:
    explicit RatioReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // CPU time: the machine is shared, and waiting for a core is not parsing. With
            // repetitions the median stands for the benchmark.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && !run.error_occurred) {
                timeByName_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override {
        display_->Finalize();
        const auto bare = timeByName_.find("BM_BareJsonParse");
        const auto decode = timeByName_.find("BM_DecodeJsonDocument");
        const auto strict = timeByName_.find("BM_ParseRealmsListStrict");
        if (bare == timeByName_.end() || strict == timeByName_.end() || bare->second <= 0) {
            return;
        }
        std::printf("CPU time, %d realms, as a multiple of a bare boost::json::parse:\n",
                    kRealmCount);
        std::printf("  parseRealmsListStrict  %.2f\n", strict->second / bare->second);
        if (decode != timeByName_.end()) {
            std::printf("  decodeJsonDocument     %.2f\n", decode->second / bare->second);
            std::printf("  realm rules + records  %.2f\n",
                        (strict->second - decode->second) / bare->second);
        }
    }

  private:
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, double> timeByName_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
