#include "app/human_wait_notifier.h"

#include "platform/desktop_notifier.h"

namespace quillmar {

HumanWaitNotifier::HumanWaitNotifier(DesktopNotifier& notifier, QObject* parent)
    : QObject(parent), notifier_(notifier) {}

void HumanWaitNotifier::observe(const std::vector<QuillmarRealm>& rows) {
    for (const QuillmarRealm& realm : rows) {
        if (!realm.isWaiting()) {
            waitNotifiedLabels_.erase(realm.realmId);
            if (!onScreenRealm_.empty() && realm.realmId == onScreenRealm_) {
                notifier_.closeLastReplacing();
                onScreenRealm_.clear();
            }
        } else if (waitNotifiedLabels_.insert(realm.realmId).second) {
            postHumanWaitNotification(realm.displayName + " : " +
                                      humanWaitLabel(realm.waitReason, realm.waitCategory));
            onScreenRealm_ = realm.realmId;
        }
    }
}

void HumanWaitNotifier::postHumanWaitNotification(const std::string& label) {
    // Critical urgency: desktops that ignore expiry times keep a request for a human on screen.
    notifier_.post({QStringLiteral("Quillmar Browser — action requise"),
                    QString::fromStdString("Une session attend un geste humain : " + label + "."),
                    NotificationUrgency::critical, true, true});
}

}  // namespace quillmar
