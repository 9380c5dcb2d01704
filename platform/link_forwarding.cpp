#include "platform/link_forwarding.h"

#include "platform/link_message.h"
#include "platform/single_instance.h"
#include "process/secret_bytes.h"

#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar {
namespace {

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

std::vector<std::string> takeLinksFromArguments(int argc, char** argv) {
    std::vector<std::string> links = linksFromArguments(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (isOurLink(argv[i])) {
            explicit_bzero(argv[i], std::strlen(argv[i]));
        }
    }
    return links;
}

bool forwardLinks(const std::vector<std::string>& links, int timeoutMs) {
    if (!lockDirectoryIsPrivate()) {
        return false;
    }
    std::string message = encodeLinkMessage(links);
    struct WipeMessage {
        std::string& message;
        ~WipeMessage() { secureWipe(message); }
    } wipeMessage{message};
    const std::string path = linkSocketPath();
    sockaddr_un address{};
    if (message.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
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
    ok = ok && waitFor(fd, POLLIN, deadline) && ::recv(fd, &ack, 1, 0) == 1;
    ::close(fd);
    return ok;
}

LinkForwardingServer::LinkForwardingServer(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.setMaxPendingConnections(kMaxConnections);
    connect(&server_, &QLocalServer::newConnection, this, &LinkForwardingServer::acceptConnection);
}

bool LinkForwardingServer::listen(const std::string& path) {
    // Only the holder of the single-instance lock gets here, so a socket file already in place
    // was left by a launcher that did not exit cleanly.
    if (!lockDirectoryIsPrivate()) {
        return false;  // a directory others can write to is no place to receive tickets
    }
    QLocalServer::removeServer(QString::fromStdString(path));
    return server_.listen(QString::fromStdString(path));
}

void LinkForwardingServer::acceptConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (openConnections_ >= kMaxConnections || !sameUserPeer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++openConnections_;
        auto buffer = std::make_shared<std::string>();
        // Qt's own buffer is bounded too, so a peer cannot make us hold more than one message.
        socket->setReadBufferSize(static_cast<qint64>(kMaxLinkMessageBytes) + 1);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        const auto finish = [this, socket] {
            --openConnections_;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        };
        connect(timer, &QTimer::timeout, socket, finish);  // too slow: dropped
        connect(socket, &QLocalSocket::disconnected, socket, [timer, finish] {
            if (timer->isActive()) {
                timer->stop();
                finish();
            }
        });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, timer, finish] {
            if (!timer->isActive()) {
                return;
            }
            QByteArray chunk = socket->readAll();
            buffer->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            chunk.fill('\0');
            LinkMessageDecoding decoded = decodeLinkMessage(*buffer);
            if (decoded.state == LinkMessageState::incomplete) {
                return;
            }
            timer->stop();
            // Links carry one-time tickets: nothing of them is left in freed memory.
            secureWipe(*buffer);
            if (decoded.state == LinkMessageState::complete) {
                socket->write("\x01", 1);
                socket->flush();
                QStringList links;
                for (std::string& link : decoded.links) {
                    links.append(QString::fromStdString(link));
                    secureWipe(link);
                }
                emit linksReceived(links);
                for (QString& link : links) {
                    link.fill(QChar(u'\0'));
                }
            }
            finish();
        });
        timer->start(kReadTimeoutMs);
        if (socket->bytesAvailable() > 0) {
            emit socket->readyRead();
        }
    }
}

}  // namespace quillmar
