/*
 * Carries the links of a second launch to the running launcher over a Unix stream socket. The
 * client path, forwardLinks, encodes the links, tries the lock directory's socket and then the
 * $XDG_RUNTIME_DIR fallback, and waits for a one-byte acknowledgement. The server path runs from
 * listen through acceptConnections and readFrom to drop, driven by Qt socket notifiers and one
 * timer per connection. Both ends reject a peer with another user id, and buffers that held
 * message bytes are wiped before they are released.
 */
#include "platform/link_forwarding.h"

#include "platform/link_message.h"
#include "platform/single_instance.h"
#include "process/secret_bytes.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar {
namespace {

// Reads the peer's credentials with SO_PEERCRED; when they cannot be read the peer is treated as
// foreign, so a failed query never lets a connection through.
bool sameUserPeer(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The time left is recomputed on every pass, so retries after EINTR, or after poll returns 0,
    // never wait past the one deadline.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Only ASCII A to Z are lowered. "QUILLMAR-Browser:pair" matches; "quillmar-browser" without its
// colon is shorter than the 17-byte scheme and is rejected before any byte is compared.
bool isOurLink(std::string_view arg) {
    constexpr std::string_view kScheme = "quillmar-browser:";
    if (arg.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = arg[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> linksFromArguments(int argc, char** argv) {
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        if (isOurLink(argv[i])) {
            links.emplace_back(argv[i]);
        }
    }
    return links;
}

// The links are copied out before each matching argument is zeroed for its full length, so argv is
// left holding an empty string while the returned strings keep the text.
std::vector<std::string> takeLinksFromArguments(int argc, char** argv) {
    std::vector<std::string> links = linksFromArguments(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (isOurLink(argv[i])) {
            explicit_bzero(argv[i], std::strlen(argv[i]));
        }
    }
    return links;
}

namespace {

// A directory of this user that no one else can enter or write to.
bool isPrivateDirectory(const std::string& path) {
    // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR. Any group or
    // other permission bit, read included, makes the directory unfit.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    // The path and its terminating zero must fit in sun_path, which holds 108 bytes on Linux. A
    // 107-character path is accepted, a 108-character one is refused, and so is an empty path.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool sendMessage(const std::string& path, const std::string& message, int timeoutMs) {
    sockaddr_un address{};
    if (message.empty() || !socketAddress(path, address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // One deadline covers connecting, sending and the acknowledgement, so with the default 2000 ms
    // a slow connect leaves less time for the later steps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
              (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline));
    // Links carry one-time tickets: they go only to a launcher of this very user.
    ok = ok && sameUserPeer(fd);
    std::size_t sent = 0;
    while (ok && sent < message.size()) {
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ok = waitFor(fd, POLLOUT, deadline);
        } else {
            ok = false;
        }
    }
    // The server answers one byte once it has the whole message.
    char ack = 0;
    // Only a one-byte reply counts as delivery. A closed connection, where recv returns 0, or no
    // reply before the deadline makes the call return false.
    ok = ok && waitFor(fd, POLLIN, deadline) && ::recv(fd, &ack, 1, 0) == 1;
    ::close(fd);
    return ok;
}

}  // namespace

std::string fallbackLinkSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || !isPrivateDirectory(runtime)) {
        return {};
    }
    return std::string(runtime) + "/quillmar-browser-launcher.sock";
}

bool forwardLinks(const std::vector<std::string>& links, int timeoutMs) {
    std::string message = encodeLinkMessage(links);
    struct WipeMessage {
        std::string& message;
        ~WipeMessage() { secureWipe(message); }
    } wipeMessage{message};
    // The running launcher listens in the lock directory when it is private (it makes it so when
    // it can), else at the fallback; the peer check keeps a ticket from reaching anyone else.
    if (sendMessage(linkSocketPath(), message, timeoutMs)) {
        return true;
    }
    const std::string fallback = fallbackLinkSocketPath();
    return !fallback.empty() && sendMessage(fallback, message, timeoutMs);
}

// One accepted sender. Only drop closes `fd` and releases the notifier and timer; `received`
// collects bytes until the decoder says complete or invalid.
struct LinkForwardingServer::Connection {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer* deadline = nullptr;
    SecretBytes received;
};

LinkForwardingServer::LinkForwardingServer(QObject* parent) : QObject(parent) {}

LinkForwardingServer::~LinkForwardingServer() {
    while (!connections_.empty()) {
        drop(connections_.front().get());
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool LinkForwardingServer::listen(const std::string& requestedPath) {
    std::string path = requestedPath;
    if (path.empty()) {
        // Without a path, the lock directory is used only once it passes isPrivateDirectory. One
        // that is this user's own but open to group or others is first set to 0700; one owned by
        // someone else leads to the fallback.
        const std::string directory = lockDirectoryPath();
        struct stat st {};
        if (::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::getuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            // Our own directory, made with a looser umask (mkdir -p gives 0775): tighten it.
            ::chmod(directory.c_str(), 0700);
        }
        path = isPrivateDirectory(directory) ? linkSocketPath() : fallbackLinkSocketPath();
    }
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // Only the holder of the single-instance lock gets here, so a socket file already in place
    // was left by a launcher that did not exit cleanly.
    ::unlink(path.c_str());
    // With umask 0077 the socket file that bind creates has no group or other permissions. The
    // previous mask is restored at once, whether bind worked or not.
    const mode_t previousMask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previousMask);
    if (!bound || ::listen(fd, static_cast<int>(kMaxConnections)) != 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listenNotifier_, &QSocketNotifier::activated, this,
            &LinkForwardingServer::acceptConnections);
    return true;
}

void LinkForwardingServer::acceptConnections() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        if (!sameUserPeer(fd)) {
            ::close(fd);
            continue;
        }
        // With 8 connections open, a ninth accepted sender closes the first one in the list before
        // it is added, so the count stays at 8.
        if (connections_.size() >= kMaxConnections) {
            // Every slot is held by a sender that has not finished its message: the oldest
            // gives way, so idle connections cannot shut out a real one.
            drop(connections_.front().get());
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        raw->fd = fd;
        raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        raw->deadline = new QTimer(this);
        raw->deadline->setSingleShot(true);
        // Both lambdas capture the raw pointer. drop looks it up in connections_ and ignores one
        // that is no longer there, so a signal arriving after a drop does nothing.
        connect(raw->deadline, &QTimer::timeout, this, [this, raw] { drop(raw); });  // too slow
        connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
        raw->deadline->start(kReadTimeoutMs);
        connections_.push_back(std::move(connection));
        readFrom(raw);
    }
}

void LinkForwardingServer::readFrom(Connection* connection) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            // The size is checked before appending, so `received` never grows past
            // kMaxLinkMessageBytes: 7 + 16 × (4 + 16384) = 262215 bytes.
            if (connection->received.size() + got > kMaxLinkMessageBytes) {
                explicit_bzero(chunk, sizeof chunk);
                drop(connection);  // larger than any valid message
                return;
            }
            connection->received.append(std::string_view(chunk, got));
            continue;
        }
        explicit_bzero(chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;  // all there is for now
        }
        drop(connection);  // end of file or an error before a whole message
        return;
    }
    // Decoding runs over everything received so far each time new bytes arrive. An incomplete
    // message stays open until more data comes or the read timer drops it.
    LinkMessageDecoding decoded = decodeLinkMessage(connection->received.view());
    if (decoded.state == LinkMessageState::incomplete) {
        return;
    }
    if (decoded.state == LinkMessageState::complete) {
        const char ack = 1;
        [[maybe_unused]] const ssize_t sent = ::send(connection->fd, &ack, 1, MSG_NOSIGNAL);
    }
    // The connection is dropped before the signal is emitted, so its slot is freed and its buffer
    // zeroed before receivers run. An invalid message is dropped without a reply, which the sender
    // sees as no delivery.
    drop(connection);
    if (decoded.state == LinkMessageState::complete) {
        emit linksReceived(decoded.links);
    }
    for (std::string& link : decoded.links) {
        secureWipe(link);
    }
}

void LinkForwardingServer::drop(Connection* connection) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [connection](const auto& c) { return c.get() == connection; });
    if (it == connections_.end()) {
        return;
    }
    std::unique_ptr<Connection> owned = std::move(*it);
    connections_.erase(it);
    owned->notifier->setEnabled(false);
    // deleteLater rather than delete: drop is reached from inside these objects' own signals (the
    // timer's timeout, the notifier's activation), so they are deleted only once control is back
    // in the event loop.
    owned->notifier->deleteLater();
    owned->deadline->stop();
    owned->deadline->deleteLater();
    ::close(owned->fd);
    owned->received.zero();
}

}  // namespace quillmar
