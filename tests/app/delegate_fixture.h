#pragma once

// A delegate wired to the development control tool: its own HOME, the repository root as working
// directory (where the launcher finds the tool), a scripted alert presenter, and helpers that
// wait for the delegate's background work to come home.

#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "platform/command_pool.h"
#include "tests/support/control_tool.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/spawned_process.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quillmar::testing {

struct MenuEntry {
    std::string title;  // "---" for a separator
    bool enabled = true;
    bool operator==(const MenuEntry&) const = default;
};

inline std::vector<MenuEntry> entriesOf(const QMenu* menu) {
    std::vector<MenuEntry> out;
    for (const QAction* action : menu->actions()) {
        out.push_back(
            {action->isSeparator() ? "---" : action->text().toStdString(), action->isEnabled()});
    }
    return out;
}

inline std::vector<std::string> titlesOf(const QMenu* menu) {
    std::vector<std::string> out;
    for (const MenuEntry& e : entriesOf(menu)) {
        out.push_back(e.title);
    }
    return out;
}

class DelegateWithControlTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        ::unsetenv("QUILLMAR_SELFCHECK");
        savedCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(QUILLMAR_SOURCE_DIR);
        delegate_ = std::make_unique<AppDelegate>(pool_, alerts_);
        delegate_->setupStatusItem();
        QObject::connect(delegate_.get(), &AppDelegate::refreshApplied, [this] { ++applied_; });
        QObject::connect(delegate_.get(), &AppDelegate::realmCommandFinished,
                         [this] { ++finished_; });
        control({"dev", "clear-commands"});
    }
    void TearDown() override {
        delegate_.reset();
        std::filesystem::current_path(savedCwd_);
    }

    ProcessResult control(const std::vector<std::string>& words) {
        return controlTool(home_.str(), words);
    }

    // Starts a refresh and waits until a result has been applied.
    void refreshAndWait() {
        const int before = applied_;
        delegate_->refreshStatusAsync();
        ASSERT_TRUE(processEventsUntil([&] { return applied_ > before; }));
    }

    // Runs the action an entry of a realm's submenu names, as a click would, and waits for its
    // command to finish and the refresh it starts to be applied.
    void clickAndWait(const std::string& realmId, const std::string& title) {
        QAction* entry = submenuEntry(realmId, title);
        ASSERT_NE(entry, nullptr) << realmId << " / " << title;
        const int finishedBefore = finished_;
        const int appliedBefore = applied_;
        entry->trigger();
        ASSERT_TRUE(processEventsUntil(
            [&] { return finished_ > finishedBefore && applied_ > appliedBefore; }));
    }

    // The realm's submenu, opened as a person (or a tray host) would before choosing in it:
    // submenus are filled when first shown.
    QMenu* submenuOf(const std::string& realmId) const {
        for (QAction* row : delegate_->statusMenu()->actions()) {
            if (row->menu() != nullptr && row->data().toString().toStdString() == realmId) {
                emit row->menu()->aboutToShow();
                return row->menu();
            }
        }
        return nullptr;
    }

    // The entry itself, to be triggered as a click would.
    QAction* submenuEntry(const std::string& realmId, const std::string& title) const {
        QMenu* menu = submenuOf(realmId);
        if (menu == nullptr) {
            return nullptr;
        }
        for (QAction* action : menu->actions()) {
            if (action->text().toStdString() == title) {
                return action;
            }
        }
        return nullptr;
    }

    // The commands received, less the refreshes' list and status calls.
    std::vector<std::vector<std::string>> actionCommands() {
        std::vector<std::vector<std::string>> out;
        for (auto& words : receivedCommands(home_.str())) {
            if (words.size() >= 2 && words[0] == "realms" && words[1] != "list" &&
                words[1] != "status") {
                out.push_back(words);
            }
        }
        return out;
    }

    TemporaryDirectory home_;
    ScriptedAlertPresenter alerts_;
    CommandPool pool_;
    std::unique_ptr<AppDelegate> delegate_;
    int applied_ = 0;
    int finished_ = 0;

  private:
    std::filesystem::path savedCwd_;
};

}  // namespace quillmar::testing
