#pragma once

// Desktop notifications through org.freedesktop.Notifications on the session bus. Everything is
// asynchronous and every failure (no bus, no server, an error reply) is ignored: a notification is
// a courtesy, never a reason to block or to complain.

#include <QObject>
#include <QString>

#include <deque>

namespace quillmar {

enum class NotificationUrgency : unsigned char { low = 0, normal = 1, critical = 2 };

struct DesktopNotification {
    QString summary;
    QString body;
    NotificationUrgency urgency = NotificationUrgency::normal;
    // When true the notification takes the place of the last one posted with this flag, so only
    // the newest of a series stays in the desktop's list.
    bool replacesPrevious = false;
    bool playSound = false;
};

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    void post(const DesktopNotification& notification);
    // Withdraws the last replacing notification from the screen, if one is known.
    void closeLastReplacing();

    // For a process about to exit (a second launch): one notification, sent synchronously with a
    // short time-out. Needs a QCoreApplication.
    static void postAndWait(const DesktopNotification& notification, int timeoutMs = 1000);

    // The server's id of the last replacing notification (0 before the first reply).
    unsigned int lastReplacingId() const { return lastReplacingId_; }
    // Every notification posted so far has been answered (or could not be sent).
    bool isIdle() const {
        return awaitingReplies_ == 0 && waitingReplacements_.empty() &&
               waitingForCapabilities_.empty();
    }

  private:
    void send(const DesktopNotification& notification);
    void askCapabilities();

    // Servers that announce "body-markup" read the body as markup: what we show literally must
    // then be escaped. Notifications wait until the server has said which it does.
    enum class Capabilities { unknown, asking, plainBody, markupBody };
    Capabilities capabilities_ = Capabilities::unknown;
    std::deque<DesktopNotification> waitingForCapabilities_;

    unsigned int lastReplacingId_ = 0;
    int awaitingReplies_ = 0;
    // Replacing notifications go out one at a time: the next one needs the id the server gave the
    // previous one, so a series posted in one go is chained instead of stacked.
    bool replacingInFlight_ = false;
    std::deque<DesktopNotification> waitingReplacements_;
};

}  // namespace quillmar
