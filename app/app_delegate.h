#pragma once

// The application controller: one per process, created at start-up and kept until exit. It owns
// the status item and its menu, the main menu, the refresh timer and everything a refresh applies.
// Every field belongs to the main thread; background results come back with a generation fence.

#include "platform/alert_presenter.h"
#include "platform/desktop_notifier.h"
#include "platform/tray_item.h"

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quillmar {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 10000;

    explicit AppDelegate(AlertPresenter& alerts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once the event loop runs: menus, status item, then either the self-check or the
    // first refresh and the repeating timer.
    void applicationDidFinishLaunching();

    void setupMenuBar();
    void setupStatusItem();

    void quitClicked();
    void refreshClicked();
    void refreshStatusAsync();

    // Read access for tests and the self-check.
    QMenu* statusMenu() const { return statusMenu_.get(); }
    QMenuBar* mainMenu() const { return mainMenu_.get(); }
    TrayItem* statusItem() const { return statusItem_.get(); }
    const QTimer* timer() const { return timer_.get(); }
    std::int64_t refreshFence() const { return refreshFence_; }

private:
    AlertPresenter& alerts_;
    DesktopNotifier notifier_;
    std::unique_ptr<QMenuBar> mainMenu_;

    // Fields of the delegate proper, in the order the launcher's design gives them.
    std::unique_ptr<TrayItem> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QTimer> timer_;
    std::int64_t refreshFence_ = 0;
    std::set<std::string> waitNotifiedLabels_;
};

}  // namespace quillmar
