#pragma once

// Test support: a notification server of the test's own on the session bus, on a connection of its
// own. It logs every call it receives, keeps what it would show, can stall (calls are held, in
// order, until it resumes) and can leave the bus, so a test can start it late, restart it or
// replace it with one of other capabilities.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <ostream>
#include <vector>

// Failures show texts, not their UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quillmar::testing {

class TestNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    enum class Capabilities { plainBody, markupBody, unanswered };
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        bool operator==(const Shown&) const = default;
    };
    struct Call {
        QString summary;  // of a Notify call
        QString text;     // e.g. `Notify replaces=0 urgency=2 suppress-sound "body"`
    };

    explicit TestNotificationServer(Capabilities capabilities = Capabilities::plainBody);
    ~TestNotificationServer() override;

    // Takes org.freedesktop.Notifications. A server may let a later one take the name over
    // (`replaceable`), and a server can take it over from such a one (`takeOver`), as desktop
    // notification daemons do with --replace.
    bool start(bool replaceable = false, bool takeOver = false);
    // Leaves the bus: the name is released with the connection.
    void stop();
    // Holds every call from now on, answering none, until resume() answers them in order.
    void pause();
    void resume();

    // A notification of another application, as if it had called Notify; returns its id.
    unsigned int showForeign(const QString& body);

    // Every call received, in order of arrival; `summary` keeps Notify calls of that summary only.
    QStringList log(const QString& summary = {}) const;
    const std::map<unsigned int, Shown>& shown() const { return shown_; }
    QString uniqueName() const;
    // Waits (on `called`) until at least `count` calls have been received.
    bool waitForCalls(int count, int timeoutMs = 20000);

  signals:
    // A call has been received (and logged), answered or not.
    void called();

  public slots:
    QStringList GetCapabilities();
    unsigned int Notify(const QString& appName, unsigned int replacesId, const QString& icon,
                        const QString& summary, const QString& body, const QStringList& actions,
                        const QVariantMap& hints, int timeout);
    void CloseNotification(unsigned int id);

  private:
    void receive(const QString& summary, const QString& text,
                 std::function<QDBusMessage(const QDBusMessage&)> answer);

    Capabilities capabilities_;
    QString connectionName_;
    QDBusConnection bus_{QString()};
    bool paused_ = false;
    std::vector<std::function<void()>> held_;
    std::vector<Call> calls_;
    std::map<unsigned int, Shown> shown_;
    unsigned int nextId_ = 100;  // as a freshly started server counts
};

}  // namespace quillmar::testing
