#pragma once

// HumanWaitNotifier: one desktop notification per waiting episode of a realm. It remembers which
// realms are known to wait and have been notified; a realm that stops waiting and later waits
// again is notified again. When the realm whose request is on screen stops waiting, the request
// is withdrawn: desktops keep critical notifications, and a stale call for help misleads.

#include "model/quillmar_realm.h"

#include <QObject>

#include <set>
#include <string>
#include <vector>

namespace quillmar {

class DesktopNotifier;

class HumanWaitNotifier : public QObject {
    Q_OBJECT
  public:
    explicit HumanWaitNotifier(DesktopNotifier& notifier, QObject* parent = nullptr);

    // The rows of an applied refresh, in row order (a failed list changes nothing).
    void observe(const std::vector<QuillmarRealm>& rows);

    // "Une session attend un geste humain : {label}.", critical and replacing the previous one.
    void postHumanWaitNotification(const std::string& label);

    // Realm ids, despite the name.
    const std::set<std::string>& waitNotifiedLabels() const { return waitNotifiedLabels_; }

  private:
    DesktopNotifier& notifier_;
    std::set<std::string> waitNotifiedLabels_;
    std::string onScreenRealm_;  // whose notification is the newest one, if any
};

}  // namespace quillmar
