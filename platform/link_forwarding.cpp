#include "platform/link_forwarding.h"

#include "platform/link_message.h"
#include "platform/single_instance.h"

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

}  // namespace

std::string linkSocketPath() {
    return lockDirectoryPath() + "/launcher.sock";
}

std::vector<std::string> linksFromArguments(int argc, char** argv) {
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg.front() != '-' && arg.find(':') != std::string::npos) {
            links.push_back(arg);
        }
    }
    return links;
}

bool forwardLinks(const std::vector<std::string>& links, int timeoutMs) {
    const std::string message = encodeLinkMessage(links);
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
            const QByteArray chunk = socket->readAll();
            buffer->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            const LinkMessageDecoding decoded = decodeLinkMessage(*buffer);
            if (decoded.state == LinkMessageState::incomplete) {
                return;
            }
            timer->stop();
            if (decoded.state == LinkMessageState::complete) {
                socket->write("\x01", 1);
                socket->flush();
                QStringList links;
                for (const std::string& link : decoded.links) {
                    links.append(QString::fromStdString(link));
                }
                emit linksReceived(links);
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
