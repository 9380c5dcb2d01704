#pragma once

// Links handed to a second launch reach the running launcher over a per-user socket in the lock
// directory (which is 0700). The server checks the peer's user id, reads one bounded message
// within a short time and drops anything else; every link still goes through the pairing parser.

#include "process/user_paths.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <string>
#include <vector>

namespace quillmar {

// The arguments of a launch that are links of our scheme ("quillmar-browser:", in any letter
// case; the pairing parser then insists on the exact spelling).
std::vector<std::string> linksFromArguments(int argc, char** argv);

// The same, and the arguments are then overwritten in place: a pairing link carries a one-time
// ticket, and the arguments of a process can be read by others for as long as it runs.
std::vector<std::string> takeLinksFromArguments(int argc, char** argv);

// Client side, run by a second launch before it exits. True when the running launcher took the
// message. Blocks at most about `timeoutMs`.
bool forwardLinks(const std::vector<std::string>& links, int timeoutMs = 2000);

class LinkForwardingServer : public QObject {
    Q_OBJECT
  public:
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr int kMaxConnections = 8;

    explicit LinkForwardingServer(QObject* parent = nullptr);

    // Replaces a socket left behind by a crashed launcher (only the lock holder calls this).
    bool listen(const std::string& path = linkSocketPath());

  signals:
    void linksReceived(const QStringList& links);

  private:
    void acceptConnection();

    QLocalServer server_;
    int openConnections_ = 0;
};

}  // namespace quillmar
