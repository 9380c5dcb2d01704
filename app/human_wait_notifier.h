#pragma once

// HumanWaitNotifier: one desktop notification per waiting episode of a realm. It remembers which
// realms are known to wait and have been notified; a realm that stops waiting and later waits
// again is notified again. Only one of our requests is on screen at a time, the newest one's. When
// the realm it names stops waiting, the most recent of the realms that still wait takes its place,
// quietly (it is no new request); when none waits, it is withdrawn: desktops keep critical
// notifications, and a stale call for help misleads.

#include "model/quillmar_realm.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillmar {

class DesktopNotifier;

class HumanWaitNotifier : public QObject {
    Q_OBJECT
  public:
    explicit HumanWaitNotifier(DesktopNotifier& notifier, QObject* parent = nullptr);

    // The rows of an applied refresh, in row order (a failed list changes nothing), and the realms
    // whose status command failed in it: their rows come from the list alone, which says nothing
    // about waiting, so for them the refresh neither ends nor starts an episode.
    void observe(const std::vector<QuillmarRealm>& rows,
                 const std::set<std::string>& statusFailed = {});

    // "Une session attend un geste humain : {label}.", critical and replacing the previous one.
    void postHumanWaitNotification(const std::string& label);

    // Realm ids, despite the name.
    const std::set<std::string>& waitNotifiedLabels() const { return waitNotifiedLabels_; }

  private:
    // "{displayName} : {reason}", the name shown literally on one line.
    static std::string labelOf(const QuillmarRealm& realm);
    void post(const std::string& label, bool newRequest);

    struct Episode {
        std::uint64_t order = 0;  // when it started: the higher, the more recent
        std::string label;        // as last seen
    };

    DesktopNotifier& notifier_;
    std::set<std::string> waitNotifiedLabels_;
    std::map<std::string, Episode> episodes_;  // of the realms in waitNotifiedLabels_
    std::uint64_t episodesStarted_ = 0;
    std::string onScreenRealm_;  // whose notification is the newest one, if any
};

}  // namespace quillmar
