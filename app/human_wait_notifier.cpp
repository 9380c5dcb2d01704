#include "app/human_wait_notifier.h"

#include "model/unicode_text.h"
#include "platform/desktop_notifier.h"

namespace quillmar {

HumanWaitNotifier::HumanWaitNotifier(DesktopNotifier& notifier, QObject* parent)
    : QObject(parent), notifier_(notifier) {}

std::string HumanWaitNotifier::labelOf(const QuillmarRealm& realm) {
    // As in the menu: no line break or direction control of a name reaches past it, so the fixed
    // text after it reads as written.
    return unicode_text::singleLineLiteral(realm.displayName) + " : " +
           humanWaitLabel(realm.waitReason, realm.waitCategory);
}

void HumanWaitNotifier::observe(const std::vector<QuillmarRealm>& rows,
                                const std::set<std::string>& statusFailed) {
    std::vector<std::string> started;
    bool shownEnded = false;
    for (const QuillmarRealm& realm : rows) {
        if (statusFailed.count(realm.realmId) != 0) {
            continue;
        }
        if (!realm.isWaiting()) {
            if (waitNotifiedLabels_.erase(realm.realmId) != 0) {
                episodes_.erase(realm.realmId);
                shownEnded = shownEnded || realm.realmId == onScreenRealm_;
            }
        } else if (waitNotifiedLabels_.insert(realm.realmId).second) {
            episodes_[realm.realmId] = {++episodesStarted_, labelOf(realm)};
            started.push_back(realm.realmId);
        } else {
            episodes_[realm.realmId].label = labelOf(realm);
        }
    }

    for (const std::string& realmId : started) {
        post(episodes_[realmId].label, true);
        onScreenRealm_ = realmId;
    }
    if (!started.empty() || !shownEnded) {
        return;
    }
    // The realm on screen no longer waits: show the most recent of those in this list that still
    // do, or nothing.
    const std::string* newest = nullptr;
    for (const QuillmarRealm& realm : rows) {
        const auto it = episodes_.find(realm.realmId);
        if (it != episodes_.end() &&
            (newest == nullptr || it->second.order > episodes_.at(*newest).order)) {
            newest = &it->first;
        }
    }
    if (newest != nullptr) {
        post(episodes_.at(*newest).label, false);
        onScreenRealm_ = *newest;
    } else {
        notifier_.closeLastReplacing();
        onScreenRealm_.clear();
    }
}

void HumanWaitNotifier::postHumanWaitNotification(const std::string& label) {
    post(label, true);
}

void HumanWaitNotifier::post(const std::string& label, bool newRequest) {
    // Critical urgency: desktops that ignore expiry times keep a request for a human on screen.
    DesktopNotification notification{
        QStringLiteral("Quillmar Browser — action requise"),
        QString::fromStdString("Une session attend un geste humain : " + label + "."),
        NotificationUrgency::critical, true};
    notification.playSound = newRequest;
    notification.suppressSound = !newRequest;
    notifier_.post(notification);
}

}  // namespace quillmar
