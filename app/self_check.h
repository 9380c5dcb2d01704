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

class AppDelegate;

class SelfCheck : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDelayMs = 2000;

    // `finish` ends the process with a status (tests give their own).
    explicit SelfCheck(std::function<void(int)> finish = {}, QObject* parent = nullptr);

    // Replaces how the process ends (a test that starts a self-check run must not end its own
    // event loops).
    void setFinish(std::function<void(int)> finish) { finish_ = std::move(finish); }

    // Runs the check kDelayMs from now on the main loop; `delegate` is held weakly.
    void scheduleSelfCheck(AppDelegate& delegate);

    // What the delegate's status item and a synthetic realm's submenu show.
    static SelfCheckFindings inspect(AppDelegate& delegate);

  private:
    std::function<void(int)> finish_;
};

}  // namespace quillmar
