#pragma once

// SelfCheck: with QUILLMAR_SELFCHECK=1 the launcher checks its own wiring instead of running.
// Two seconds after launch it inspects the status item and the submenu made for a synthetic
// realm, writes a key=value report (to QUILLMAR_SELFCHECK_OUT, or standard output) and ends with
// 0 when everything is wired, 1 when something is not, 2 when the application is already gone.
// A packager's smoke test: no lock, no control tool, no timer, no notification.

#include "app/self_check_report.h"

#include <QObject>

#include <functional>

namespace quillmar {

class StatusMenu;
class TrayItem;

class SelfCheck : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDelayMs = 2000;

    // `finish` ends the process with a status (tests give their own).
    explicit SelfCheck(std::function<void(int)> finish = {}, QObject* parent = nullptr);

    // Replaces how the process ends (a test that starts a self-check run must not end its own
    // event loops).
    void setFinish(std::function<void(int)> finish) { finish_ = std::move(finish); }

    // Runs the check kDelayMs from now on the main loop; both are held weakly, and a status menu
    // gone by then ends the run with 2. No status item is a finding, not a reason to wait.
    void scheduleSelfCheck(const TrayItem* statusItem, StatusMenu& menu);

    // What the status item and a synthetic realm's submenu show. The submenu's two window
    // entries are triggered, as a click would, and each is reported with the command it delivered
    // to the menu's receiver: `done` runs once both have delivered, or a second later.
    static void inspect(const TrayItem* statusItem, StatusMenu& menu,
                        std::function<void(const SelfCheckFindings&)> done);

  private:
    std::function<void(int)> finish_;
};

}  // namespace quillmar
