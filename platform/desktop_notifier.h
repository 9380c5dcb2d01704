#pragma once

// Desktop notifications through org.freedesktop.Notifications on the session bus. Everything is
// asynchronous and every failure (no bus, no server, an error reply) is ignored: a notification is
// a courtesy, never a reason to block or to complain.
//
// The server may appear after us, restart, be replaced by another or stall. What we know about it
// (whether it reads bodies as markup, the id of our replacing notification) belongs to the process
// that owned the name when we learnt it, and is forgotten when the name changes hands.

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

class QDBusMessage;

namespace quillmar {

enum class NotificationUrgency : unsigned char { low = 0, normal = 1, critical = 2 };

struct DesktopNotification {
    QString summary;
    QString body;  // shown literally, whatever the server does with markup
    NotificationUrgency urgency = NotificationUrgency::normal;
    // When true the notification takes the place of the last one posted with this flag, so only
    // the newest of a series stays in the desktop's list.
    bool replacesPrevious = false;
    bool playSound = false;
    // Asks the server for no sound at all, its own default included: an update of what is already
    // on screen, not a new request.
    bool suppressSound = false;
};

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    void post(const DesktopNotification& notification);
    // Withdraws the newest replacing notification: at once when the server has told us its id,
    // otherwise as soon as it does (a stalled server). Replacing notifications that have not gone
    // out yet are dropped with it.
    void closeLastReplacing();

    // For a process about to exit (a second launch): one notification, sent synchronously with a
    // short time-out. Needs a QCoreApplication.
    static void postAndWait(const DesktopNotification& notification, int timeoutMs = 1000);

    // The current server's id of our newest replacing notification (0 when it has none of ours).
    unsigned int lastReplacingId() const;
    // Every call sent so far has been answered and nothing waits to be sent.
    bool isIdle() const {
        return awaitingReplies_ == 0 && capabilityQuestions_ == 0 && waiting_.empty();
    }

  private:
    // How the current server reads a body. Until it has said, bodies are written so that they read
    // the same either way.
    enum class BodyFormat { unknown, plain, markup };

    static QString bodyFor(const QString& text, BodyFormat format);
    static QDBusMessage notifyCall(const DesktopNotification& notification, unsigned int replacesId,
                                   BodyFormat format);

    void startWatching();
    void ownerChanged(const QString& owner);
    void askCapabilities();
    void capabilitiesAnswered(const QDBusMessage& reply);
    void sendWaiting();
    void send(const DesktopNotification& notification);
    void replacingAnswered(std::uint64_t serial, unsigned int replacedId,
                           std::uint64_t ownerChangesAtSend, const QDBusMessage& reply);
    void sendClose(unsigned int id);
    void learnOwnerFrom(const QDBusMessage& reply);
    bool isFromOwner(const QDBusMessage& reply) const;

    bool watching_ = false;
    // The unique bus name of the server, once known: from the first answer to GetCapabilities,
    // then from every change of owner. Empty while no process owns the name.
    bool ownerKnown_ = false;
    QString owner_;
    std::uint64_t ownerChanges_ = 0;
    BodyFormat format_ = BodyFormat::unknown;
    int capabilityQuestions_ = 0;
    int awaitingReplies_ = 0;

    // Notifications not yet sent: while the server's capabilities are being asked, and replacing
    // ones while the previous replacing one awaits its id (a series posted in one go is chained,
    // not stacked).
    std::deque<DesktopNotification> waiting_;

    // Replacing notifications are numbered as they are sent.
    std::uint64_t lastReplacingSerial_ = 0;
    // The one whose reply the next must wait for (0: none).
    std::uint64_t chainSerial_ = 0;
    // Every replacing notification up to this one has been withdrawn.
    std::uint64_t withdrawnThrough_ = 0;
    // The id the current owner gave the newest one (0: none known).
    unsigned int lastReplacingId_ = 0;
};

}  // namespace quillmar
