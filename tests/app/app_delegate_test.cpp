/*
 * Drives a real AppDelegate with a scripted alert presenter and a command pool. The startup tests
 * check the menus, status item and timer built at launch, and that self-check mode starts neither.
 * The pruning test checks which vault and CAPTCHA windows survive a refresh result. It uses fake
 * windows that are bound to one creation stamp.
 */
#include "app/app_delegate.h"

#include "app/self_check.h"

#include "platform/command_pool.h"
#include "platform/tray_item.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/spawned_process.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmar {
namespace {

// One menu row as the tests compare it. Separators read "---", and the defaulted equality lets
// whole vectors of rows be compared at once.
struct ItemView {
    QString title;
    bool enabled;
    QString shortcut;
    bool operator==(const ItemView&) const = default;
};

std::vector<ItemView> itemsOf(const QMenu* menu) {
    std::vector<ItemView> out;
    for (const QAction* action : menu->actions()) {
        out.push_back({action->isSeparator() ? QStringLiteral("---") : action->text(),
                       action->isEnabled(), action->shortcut().toString()});
    }
    return out;
}

class AppDelegateStartup : public ::testing::Test {
  protected:
    // HOME is pointed at this test's own temporary directory, which homeDirectory reads before
    // anything else. The self-check variable is cleared so that normal startup runs unless a test
    // sets it again.
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        ::unsetenv("QUILLMAR_SELFCHECK");
    }
    testing::TemporaryDirectory home_;
    testing::ScriptedAlertPresenter alerts_;
    CommandPool pool_;
};

// After launch the status menu holds only the disabled loading row until a refresh is applied. The
// fence is 1 because launching starts the first refresh at once.
TEST_F(AppDelegateStartup, BuildsMenusStatusItemAndTimer) {
    AppDelegate delegate(pool_, alerts_);
    delegate.applicationDidFinishLaunching();

    ASSERT_NE(delegate.statusMenu(), nullptr);
    EXPECT_EQ(itemsOf(delegate.statusMenu()),
              (std::vector<ItemView>{{"Chargement des realms de Quillmar Browser…", false, ""}}));
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_EQ(delegate.statusItem()->toolTip(), "Quillmar Browser");
    EXPECT_EQ(delegate.statusItem()->menu(), delegate.statusMenu());

    ASSERT_NE(delegate.mainMenu(), nullptr);
    const QList<QAction*> top = delegate.mainMenu()->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "Quillmar Browser");
    EXPECT_TRUE(top[0]->menu()->actions().isEmpty());
    EXPECT_EQ(top[1]->text(), "Édition");
    EXPECT_EQ(itemsOf(top[1]->menu()),
              (std::vector<ItemView>{{"Couper", true, "Ctrl+X"},
                                     {"Copier", true, "Ctrl+C"},
                                     {"Coller", true, "Ctrl+V"},
                                     {"Tout sélectionner", true, "Ctrl+A"}}));

    ASSERT_NE(delegate.timer(), nullptr);
    EXPECT_TRUE(delegate.timer()->isActive());
    EXPECT_EQ(delegate.timer()->interval(), 10000);
    EXPECT_FALSE(delegate.timer()->isSingleShot());
    EXPECT_EQ(delegate.refreshFence(), 1);  // the first refresh started at once
}

TEST_F(AppDelegateStartup, SelfCheckStartsNeitherRefreshNorTimer) {
    ::setenv("QUILLMAR_SELFCHECK", "1", 1);
    AppDelegate delegate(pool_, alerts_);
    int finished = -1;
    // The finish callback records the exit status instead of ending the process, so the test can
    // wait for it below.
    delegate.selfCheck().setFinish([&finished](int status) { finished = status; });
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.timer(), nullptr);
    EXPECT_EQ(delegate.refreshFence(), 0);
    ASSERT_NE(delegate.statusMenu(), nullptr);
    EXPECT_EQ(delegate.statusMenu()->actions().size(), 1);
    // The check itself ends the run (offscreen has no tray: status 1), within this test.
    ASSERT_TRUE(testing::processEventsUntil([&] { return finished != -1; }, 10000));
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// Bound only while not invalidated and only to the creation stamp it was made with.
// invalidateRealm is recorded so the test can see which windows the delegate let go.
class FakeWindow : public RealmWindowController {
  public:
    explicit FakeWindow(std::string createdAt) : createdAt_(std::move(createdAt)) {}
    bool isBound(const std::string& createdAt) const override {
        return !invalidated && createdAt == createdAt_;
    }
    void updateDisplayName(const std::string&) override {}
    void showAndRefresh() override {}
    void invalidateRealm() override { invalidated = true; }
    bool invalidated = false;

  private:
    std::string createdAt_;
};

// A stopped realm row keyed by id and creation stamp. The id is also passed as the third argument,
// and every other field is fixed.
QuillmarRealm rowFor(const std::string& id, const std::string& createdAt) {
    return QuillmarRealm(id, createdAt, id, "local", std::nullopt, "", "stopped", "stopped",
                         "windowed", true);
}

TEST(WindowPruning, KeepsOnlyWindowsOfListedIncarnations) {
    testing::ScriptedAlertPresenter alerts;
    CommandPool pool;
    AppDelegate delegate(pool, alerts);
    auto kept = std::make_shared<FakeWindow>("t1");
    auto recreated = std::make_shared<FakeWindow>("old");
    auto vanished = std::make_shared<FakeWindow>("t3");
    auto captchaKept = std::make_shared<FakeWindow>("t1");
    auto captchaRecreated = std::make_shared<FakeWindow>("old");
    delegate.vaultWindows() = {{"a", kept}, {"b", recreated}, {"c", vanished}};
    delegate.captchaWindows() = {{"a", captchaKept}, {"b", captchaRecreated}};

    // Worked case: "a" keeps stamp t1 and stays open. "b" is listed with stamp new instead of old,
    // so its windows are invalidated and dropped. "c" is not listed at all, so it goes too. That
    // leaves one vault window and one CAPTCHA window.
    delegate.handleRefreshResult({rowFor("a", "t1"), rowFor("b", "new")}, false, {});
    EXPECT_EQ(delegate.vaultWindows().size(), 1u);
    EXPECT_EQ(delegate.vaultWindows().count("a"), 1u);
    EXPECT_FALSE(kept->invalidated);
    EXPECT_TRUE(recreated->invalidated);
    EXPECT_TRUE(vanished->invalidated);
    EXPECT_EQ(delegate.captchaWindows().size(), 1u);
    EXPECT_TRUE(captchaRecreated->invalidated);

    // A failed list closes every vault window but leaves the CAPTCHA windows open.
    delegate.handleRefreshResult({}, true, "boom");
    EXPECT_TRUE(delegate.vaultWindows().empty());
    EXPECT_TRUE(kept->invalidated);
    EXPECT_EQ(delegate.captchaWindows().size(), 1u);
    EXPECT_FALSE(captchaKept->invalidated);
}

}  // namespace
}  // namespace quillmar
