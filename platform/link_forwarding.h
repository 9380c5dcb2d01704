#pragma once

// Links handed to a second launch reach the running launcher over a per-user socket in the lock
// directory (which is 0700). The server checks the peer's user id, reads one bounded message
// within a short time and drops anything else; every link still goes through the pairing parser.

#include "process/user_paths.h"

#include <QObject>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace quillmar {

// The arguments of a launch that are links of our scheme ("quillmar-browser:", in any letter
// case; the pairing parser then insists on the exact spelling).
std::vector<std::string> linksFromArguments(int argc, char** argv);

// The same, and the arguments are then overwritten in place: a pairing link carries a one-time
// ticket, and the arguments of a process can be read by others for as long as it runs.
std::vector<std::string> takeLinksFromArguments(int argc, char** argv);

// Where a launcher that cannot use the lock directory (one that is not this user's own) listens
// instead: a socket in $XDG_RUNTIME_DIR, when that is a private directory of this user. Empty
// when there is none.
std::string fallbackLinkSocketPath();

// Client side, run by a second launch before it exits. True when the running launcher took the
// message (tried at the lock directory's socket, then at the fallback). Blocks at most about
// `timeoutMs` per socket.
bool forwardLinks(const std::vector<std::string>& links, int timeoutMs = 2000);

// Reads from the socket straight into buffers that are wiped (the links carry one-time
// tickets): nothing of a message is left in freed memory. Each connection gets one message and a
// short time; when all slots are taken, the oldest connection is dropped so that a new sender is
// always served.
class LinkForwardingServer : public QObject {
    Q_OBJECT
  public:
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr std::size_t kMaxConnections = 8;

    explicit LinkForwardingServer(QObject* parent = nullptr);
    ~LinkForwardingServer() override;

    // Listens at `path`, replacing a socket left behind by a crashed launcher (only the lock
    // holder calls this). Without a path: the lock directory (made private first when it is this
    // user's own), else the fallback. True when listening.
    bool listen(const std::string& path = {});
    const std::string& listeningPath() const { return path_; }
    std::size_t openConnections() const { return connections_.size(); }

  signals:
    // One complete message from a sender of this user. The receiver copies what it keeps; the
    // strings are wiped right after.
    void linksReceived(const std::vector<std::string>& links);

  private:
    struct Connection;
    void acceptConnections();
    void readFrom(Connection* connection);
    void drop(Connection* connection);

    int listenFd_ = -1;
    std::string path_;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;  // oldest first
};

}  // namespace quillmar
