#pragma once

// Test support: a stand-in for the desktop's notification server, registered by a test on a
// connection of its own to the private session bus, that records what it is asked.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace quillmar {

struct ReceivedNotification {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout = 0;
};

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<ReceivedNotification> received;
    QStringList capabilities{QStringLiteral("body")};
    std::vector<uint> closed;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    void CloseNotification(uint id) { closed.push_back(id); }
    uint Notify(const QString& appName, uint replacesId, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& hints, int timeout) {
        received.push_back({appName, replacesId, summary, body, hints, timeout});
        return replacesId != 0 ? replacesId : nextId_++;
    }

  private:
    uint nextId_ = 100;
};

}  // namespace quillmar
