// The link socket of the running launcher, with real sockets in a temporary HOME.

#include "platform/link_forwarding.h"
#include "platform/link_message.h"
#include "platform/single_instance.h"

#include "tests/support/qt_wait.h"
#include "tests/support/spawned_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar {
namespace {

using testing::processEventsUntil;

// A raw client that sends exactly these bytes (and keeps the connection open until destroyed).
class RawClient {
  public:
    explicit RawClient(const std::string& bytes, std::string socketPath = {})
        : path_(std::move(socketPath)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = path_.empty() ? linkSocketPath() : path_;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected_ && !bytes.empty()) {
            ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // True once the server has closed the connection (read gives end of file or an error).
    bool closedByServer() const {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool connected_ = false;
};

class LinkForwarding : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        std::filesystem::create_directories(lockDirectoryPath());
        QObject::connect(&server_, &LinkForwardingServer::linksReceived,
                         [this](const std::vector<std::string>& links) {
                             for (const std::string& link : links) {
                                 received_.append(QString::fromStdString(link));
                             }
                         });
    }
    // Forwards from another thread (the client blocks) while this one serves.
    bool forwardWhileServing(const std::vector<std::string>& links) {
        const qsizetype before = received_.size();
        bool forwarded = false;
        std::thread client([&] { forwarded = forwardLinks(links); });
        processEventsUntil(
            [&] { return received_.size() >= before + static_cast<qsizetype>(links.size()); },
            5000);
        client.join();
        return forwarded;
    }
    testing::TemporaryDirectory home_;
    LinkForwardingServer server_;
    QStringList received_;
};

TEST_F(LinkForwarding, ForwardedLinksArriveInOrderAndAStaleSocketIsReplaced) {
    // A socket file left by a crash is in the way; listening replaces it.
    {
        LinkForwardingServer crashed;
        ASSERT_TRUE(crashed.listen());
    }
    std::ofstream(linkSocketPath()) << "stale";
    ASSERT_TRUE(server_.listen());
    EXPECT_TRUE(forwardWhileServing({"quillmar-browser://pair?a", "x:y"}));
    EXPECT_EQ(received_, (QStringList{"quillmar-browser://pair?a", "x:y"}));
}

TEST_F(LinkForwarding, MalformedOversizedOrSlowMessagesAreDroppedAndServingGoesOn) {
    ASSERT_TRUE(server_.listen());
    RawClient garbage("GET / HTTP/1.1\r\n\r\n");
    RawClient oversized(encodeLinkMessage({"a:b"}).substr(0, 7) + std::string(70000, 'x'));
    RawClient slow(encodeLinkMessage({"a:b"}).substr(0, 9));  // never finishes
    ASSERT_TRUE(garbage.connected() && oversized.connected() && slow.connected());
    EXPECT_TRUE(processEventsUntil([&] { return garbage.closedByServer(); }, 3000));
    EXPECT_TRUE(processEventsUntil([&] { return oversized.closedByServer(); }, 3000));
    EXPECT_TRUE(processEventsUntil([&] { return slow.closedByServer(); },
                                   LinkForwardingServer::kReadTimeoutMs + 2000));
    EXPECT_TRUE(received_.isEmpty());

    EXPECT_TRUE(forwardWhileServing({"quillmar-browser://pair?b"}));
}

TEST_F(LinkForwarding, IdleConnectionsHoldingEverySlotDoNotShutOutASender) {
    ASSERT_TRUE(server_.listen());
    constexpr std::size_t capacity = LinkForwardingServer::kMaxConnections;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < capacity + 2; ++i) {
        idle.push_back(std::make_unique<RawClient>(std::string()));
        ASSERT_TRUE(idle.back()->connected());
        if (i < capacity) {
            ASSERT_TRUE(processEventsUntil([&] { return server_.openConnections() == i + 1; }));
        } else {
            // Every slot is taken: the oldest idle connection gives way to the newcomer.
            ASSERT_TRUE(processEventsUntil([&] { return idle[i - capacity]->closedByServer(); }));
        }
    }
    EXPECT_EQ(server_.openConnections(), capacity);
    EXPECT_FALSE(idle[2]->closedByServer());
    EXPECT_TRUE(forwardWhileServing({"quillmar-browser://pair?c"}));
}

// A lock directory made by `mkdir -p` under umask 002 is this user's own but group-writable: it
// is made private, and links get through.
TEST_F(LinkForwarding, OwnLooseLockDirectoryIsTightenedAndServed) {
    ASSERT_EQ(::chmod(lockDirectoryPath().c_str(), 0775), 0);
    ASSERT_TRUE(server_.listen());
    EXPECT_EQ(server_.listeningPath(), linkSocketPath());
    EXPECT_TRUE(lockDirectoryIsPrivate());
    EXPECT_TRUE(forwardWhileServing({"quillmar-browser://pair?d"}));
}

// A lock directory that belongs to someone else is no place for tickets: the launcher listens in
// its private runtime directory instead, and a second launch finds it there.
TEST_F(LinkForwarding, ForeignLockDirectoryFallsBackToTheRuntimeDirectory) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    ASSERT_EQ(::chown(lockDirectoryPath().c_str(), 65534, 65534), 0);
    testing::TemporaryDirectory runtime;
    ASSERT_EQ(::chmod(runtime.str().c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    ASSERT_TRUE(server_.listen());
    EXPECT_EQ(server_.listeningPath(), fallbackLinkSocketPath());
    EXPECT_TRUE(forwardWhileServing({"quillmar-browser://pair?e"}));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(LinkForwarding, NothingListeningMeansTheForwardFailsQuickly) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(forwardLinks({"quillmar-browser://pair?a"}, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(LinkForwarding, HandOverSaysWhatBecameOfTheLinks) {
    std::vector<std::string> links;
    for (int i = 0; i < 17; ++i) {
        links.push_back("quillmar-browser://pair?n=" + std::to_string(i));
    }
    EXPECT_EQ(handOverLinks(links), LinkHandover::notDelivered);  // nothing listens yet
    ASSERT_TRUE(server_.listen());
    LinkHandover handover = LinkHandover::notDelivered;
    std::thread client([&] { handover = handOverLinks(links); });
    processEventsUntil([&] { return received_.size() == 16; }, 5000);
    client.join();
    EXPECT_EQ(handover, LinkHandover::truncated);
    EXPECT_EQ(received_.size(), 16);
    EXPECT_EQ(received_.back(), "quillmar-browser://pair?n=15");
}

TEST(LinksFromArguments, TakesOurLinksAndWipesThemFromTheArguments) {
    std::string a0 = "quillmar-launcher", a1 = "-display", a2 = ":1",
                a3 = "quillmar-browser://pair?ticket=t", a4 = "mailto:a@b",
                a5 = "Quillmar-Browser://pair?x";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data()};
    EXPECT_EQ(takeLinksFromArguments(6, argv),
              (std::vector<std::string>{"quillmar-browser://pair?ticket=t",
                                        "Quillmar-Browser://pair?x"}));
    EXPECT_EQ(std::string(argv[3]), "");  // the ticket no longer shows in the arguments
    EXPECT_EQ(std::string(argv[2]), ":1");
    EXPECT_EQ(std::string(argv[4]), "mailto:a@b");
}

}  // namespace
}  // namespace quillmar
