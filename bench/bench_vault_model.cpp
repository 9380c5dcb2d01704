// The strict vault item-list parser against a bare boost::json::parse of the same document, and
// collision detection over a large vault.
//
// The item list is 524,288 bytes, the most the vault window's refresh accepts from the tool. The
// ratio is measured in one benchmark that alternates the two parses, each timed on the thread's
// CPU clock, so that load from other processes on a shared machine falls on both sides alike.

#include "model/gui_model_vault.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <ctime>
#include <string>
#include <vector>

namespace {

using quillmar::VaultItemKind;
using quillmar::VaultItemMetadata;

constexpr std::size_t kItemListBytes = 524288;
constexpr std::size_t kCollisionItemCount = 10000;

std::string itemIdFor(std::size_t n) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string id(26, 'a');
    for (std::size_t i = 0; i < id.size() && n != 0; ++i, n /= 32) {
        id[id.size() - 1 - i] = kAlphabet[n % 32];
    }
    return id;
}

// Shaped like the tool's output: mostly credentials in the three origin spellings, some passkeys
// with their extra members, a few non-ASCII user names. Padded with trailing white space to the
// exact size.
const std::string& itemListDocument() {
    static const std::string document = [] {
        std::string text = R"({"items":[)";
        for (std::size_t n = 0;; ++n) {
            boost::json::object item;
            item["item_id"] = itemIdFor(n);
            if (n % 5 == 4) {
                item["kind"] = "passkey";
                item["version"] = 1;
                item["rp_id"] = "site" + std::to_string(n % 700) + ".example";
                item["sign_count_mode"] = n % 2 == 0 ? "counted" : "synced";
                item["credential_id"] = "Y3JlZGVudGlhbC1pZC0" + std::to_string(n);
                item["sign_count"] = n;
            } else {
                item["kind"] = "credential";
                item["version"] = 1 + n % 4;
                const std::string host = "site" + std::to_string(n % 700) + ".example";
                item["origin"] = n % 3 == 0   ? "https://" + host
                                 : n % 3 == 1 ? "*." + host
                                              : "https://" + host + ":8443";
                item["username"] = n % 11 == 0 ? boost::json::value(nullptr)
                                   : n % 13 == 0
                                       ? boost::json::value("J\u00e9r\u00f4me " + std::to_string(n))
                                       : boost::json::value("user" + std::to_string(n % 90));
                item["has_password"] = true;
                item["has_totp"] =
                    n % 7 == 0 ? boost::json::value(nullptr) : boost::json::value(n % 2 == 0);
            }
            const std::string element = (n == 0 ? "" : ",") + boost::json::serialize(item);
            if (text.size() + element.size() + 2 > kItemListBytes) {
                break;
            }
            text += element;
        }
        text += "]}";
        text.append(kItemListBytes - text.size(), ' ');
        return text;
    }();
    return document;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_BareJsonParse(benchmark::State& state) {
    const std::string& text = itemListDocument();
    for (auto _ : state) {
        boost::json::error_code ec;
        boost::json::value value = boost::json::parse(text, ec);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

void BM_ParseVaultItemMetadataListStrict(benchmark::State& state) {
    const std::string& text = itemListDocument();
    for (auto _ : state) {
        auto items = quillmar::GuiModel::parseVaultItemMetadataListStrict(text);
        benchmark::DoNotOptimize(items);
        if (!items) {
            state.SkipWithError("document rejected");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["items"] =
        static_cast<double>(quillmar::GuiModel::parseVaultItemMetadataList(text).size());
}
BENCHMARK(BM_ParseVaultItemMetadataListStrict)->Unit(benchmark::kMillisecond);

// The figure to read: strict_to_bare is our parser's CPU time as a multiple of the bare parse.
void BM_StrictItemListToBareParseRatio(benchmark::State& state) {
    const std::string& text = itemListDocument();
    double bare = 0;
    double strict = 0;
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        {
            boost::json::error_code ec;
            boost::json::value value = boost::json::parse(text, ec);
            benchmark::DoNotOptimize(value);
        }
        const double t1 = threadCpuSeconds();
        {
            auto items = quillmar::GuiModel::parseVaultItemMetadataListStrict(text);
            benchmark::DoNotOptimize(items);
        }
        const double t2 = threadCpuSeconds();
        bare += t1 - t0;
        strict += t2 - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["strict_ms"] = strict / n * 1e3;
    state.counters["strict_to_bare"] = bare > 0 ? strict / bare : 0;
}
BENCHMARK(BM_StrictItemListToBareParseRatio)->Unit(benchmark::kMillisecond);

std::vector<VaultItemMetadata> collisionItems() {
    std::vector<VaultItemMetadata> items;
    items.reserve(kCollisionItemCount);
    for (std::size_t n = 0; n < kCollisionItemCount; ++n) {
        VaultItemMetadata item;
        item.itemId = itemIdFor(n * 7919 % kCollisionItemCount);
        if (n % 10 == 9) {
            item.kind = VaultItemKind::passkey;
            item.rpId = "site.example";
        } else {
            // About one credential in four shares its site and user with another.
            const std::size_t site = n % 4000;
            const std::string host = "site" + std::to_string(site) + ".example";
            item.kind = VaultItemKind::credential;
            item.origin = n % 2 == 0 ? "https://" + host + ":443" : host + ".";
            item.username = "user" + std::to_string(site % 50) + (n % 3 == 0 ? " " : "");
            item.hasPassword = true;
        }
        items.push_back(std::move(item));
    }
    return items;
}

void BM_DetectCollisions10000Items(benchmark::State& state) {
    const std::vector<VaultItemMetadata> items = collisionItems();
    std::size_t groups = 0;
    for (auto _ : state) {
        auto result = quillmar::GuiModel::detectCollisions(items);
        groups = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_DetectCollisions10000Items)->Unit(benchmark::kMillisecond);

}  // namespace
