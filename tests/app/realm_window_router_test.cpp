// The realm-window router with a factory of fake windows: one window per realm incarnation.

#include "app/realm_window_router.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

struct FakeWindow : RealmWindowController {
    explicit FakeWindow(std::string stamp, std::string name)
        : createdAt(std::move(stamp)), displayName(std::move(name)) {}
    bool isBound(const std::string& stamp) const override {
        return !invalidated && stamp == createdAt;
    }
    void updateDisplayName(const std::string& name) override { displayName = name; }
    void showAndRefresh() override { ++shown; }
    void invalidateRealm() override { invalidated = true; }

    std::string createdAt;
    std::string displayName;
    int shown = 0;
    bool invalidated = false;
};

// Across these tests only the id, the creation stamp and the display name vary; every other field
// is fixed.
QuillmarRealm realm(const std::string& id, const std::string& stamp, const std::string& name) {
    return QuillmarRealm(id, stamp, name, "local", std::nullopt, "", "stopped", "stopped",
                         "windowed", false);
}

class Router : public ::testing::Test {
  protected:
    // made_ is declared after router_, but it is touched only when the factory runs, which is
    // after both are constructed. Each creation is recorded with its kind, so made_.size() counts
    // creations and later checks can reach each window.
    RealmWindowRouter router_{[this](RealmWindowKind kind, const QuillmarRealm& r,
                                     const ExecPaths&) -> std::shared_ptr<RealmWindowController> {
        auto window = std::make_shared<FakeWindow>(r.createdAt, r.displayName);
        made_.push_back({kind, window});
        return window;
    }};
    std::vector<std::pair<RealmWindowKind, std::shared_ptr<FakeWindow>>> made_;
};

TEST_F(Router, ReusesTheBoundWindowAndReplacesOneOfAnOlderIncarnation) {
    router_.open(RealmWindowKind::vault, "a", {realm("a", "t1", "Alpha")});
    // The stamp is still t1, so the bound window is reused, shown a second time and renamed, with
    // no new creation.
    router_.open(RealmWindowKind::vault, "a", {realm("a", "t1", "Alpha bis")});
    ASSERT_EQ(made_.size(), 1u);
    const auto first = made_[0].second;
    EXPECT_EQ(first->shown, 2);
    EXPECT_EQ(first->displayName, "Alpha bis");

    // A new stamp, t2, marks a new incarnation. The old window is invalidated and a new one takes
    // its slot in the vault table.
    router_.open(RealmWindowKind::vault, "a", {realm("a", "t2", "Alpha")});  // re-created
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_TRUE(first->invalidated);
    EXPECT_EQ(router_.table(RealmWindowKind::vault).at("a"), made_[1].second);

    // The other kind has a table of its own; an id no longer listed opens nothing.
    router_.open(RealmWindowKind::captcha, "a", {realm("a", "t2", "Alpha")});
    // Neither an id missing from the list nor an empty id creates anything, so the count stays at
    // the single captcha window.
    router_.open(RealmWindowKind::captcha, "gone", {realm("a", "t2", "Alpha")});
    router_.open(RealmWindowKind::captcha, "", {realm("", "t2", "Alpha")});
    ASSERT_EQ(made_.size(), 3u);
    EXPECT_EQ(made_[2].first, RealmWindowKind::captcha);
}

TEST_F(Router, PruneKeepsListedIncarnationsAndInvalidateAllTakesOneKind) {
    router_.open(RealmWindowKind::vault, "a", {realm("a", "t1", "A")});
    router_.open(RealmWindowKind::vault, "b", {realm("b", "t1", "B")});
    router_.open(RealmWindowKind::captcha, "a", {realm("a", "t1", "A")});
    // Pruning against a list holding only a at t1 drops b's vault window and invalidates it, while
    // a's windows of both kinds stay.
    router_.prune({realm("a", "t1", "A")});
    EXPECT_EQ(router_.table(RealmWindowKind::vault).size(), 1u);
    EXPECT_TRUE(made_[1].second->invalidated);
    EXPECT_EQ(router_.table(RealmWindowKind::captcha).size(), 1u);

    // invalidateAll empties only the vault table; the captcha window made third is left untouched.
    router_.invalidateAll(RealmWindowKind::vault);
    EXPECT_TRUE(router_.table(RealmWindowKind::vault).empty());
    EXPECT_TRUE(made_[0].second->invalidated);
    EXPECT_FALSE(made_[2].second->invalidated);
}

}  // namespace
}  // namespace quillmar
