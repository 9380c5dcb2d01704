// A pairing link opened while the launcher runs: the desktop starts a second launcher with the
// link as its argument, which hands it to the running one and leaves.

#include "tests/e2e/desktop_session.h"
#include "tests/support/control_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using Command = std::vector<std::string>;

class PairingLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.ready()) << "Xvfb or trayer did not start";
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor([&] { return desktop_.trayIcon().has_value(); }, 10s));
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] {
                return std::filesystem::exists(
                    desktop_.home().path() /
                    "Library/Application Support/Quillmar Browser/launcher.sock");
            },
            10s));
    }
    bool received(const Command& command) {
        const auto commands = testing::receivedCommands(desktop_.home().str());
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // What the desktop does for xdg-open: start the launcher with the link.
    void openLink(const std::string& url) {
        testing::SpawnedProcess second({QUILLMAR_LAUNCHER_PATH, url}, desktop_.env(),
                                       QUILLMAR_SOURCE_DIR);
        EXPECT_EQ(second.waitForExit(3s), std::optional<int>(0));
    }
    void pressReturn() {
        desktop_.run({"xdotool", "key", "Return"});
        std::this_thread::sleep_for(300ms);
    }

    DesktopSession desktop_;
};

TEST_F(PairingLink, ConsentPairsInstallsTheAgentAndReportsSuccess) {
    openLink(
        "quillmar-browser://pair?origin=https://App.Example&ticket=tk-secret-1&realm=nouveau"
        "&label=Mon%20app");
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    desktop_.screenshot("pairing_consent");
    pressReturn();  // "Autoriser" is the default button

    EXPECT_TRUE(DesktopSession::waitFor(
        [&] {
            return received({"realms", "pair", "https://app.example", "nouveau", "--label",
                             "Mon app"}) &&
                   received({"install-agent"});
        },
        10s));
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    desktop_.screenshot("pairing_success");
    pressReturn();
    EXPECT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 0; }, 5s));
    EXPECT_EQ(desktop_.control({"dev", "commands"}).output.find("tk-secret-1"), std::string::npos);
    EXPECT_TRUE(desktop_.launcher()->running());
}

// Sends raw bytes to the running launcher's link socket, as any local program could.
void sendRaw(const std::filesystem::path& socketPath, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

TEST_F(PairingLink, InvalidLinkShowsTheErrorAndRunsNothing) {
    // Junk and an oversized message on the socket are dropped; the launcher keeps serving.
    const auto socketPath =
        desktop_.home().path() / "Library/Application Support/Quillmar Browser/launcher.sock";
    sendRaw(socketPath, "GET / HTTP/1.1\r\n\r\n");
    sendRaw(socketPath, std::string("QLNK\x01\x00\x01", 7) + std::string(300000, 'x'));
    // A good link sent after the junk: had the junk raised an alert of its own, this link would
    // wait behind it, and one Return would not be enough to see it paired.
    openLink("quillmar-browser://pair?origin=https://after.example&ticket=tk-2&realm=apres");
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    pressReturn();  // "Autoriser"
    ASSERT_TRUE(DesktopSession::waitFor(
        [&] {
            return received({"realms", "pair", "https://after.example", "apres"});
        },
        10s));
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    pressReturn();  // the success alert
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 0; }, 5s));
    ASSERT_TRUE(desktop_.launcher()->running());

    desktop_.control({"dev", "clear-commands"});
    openLink("quillmar-browser://pair?origin=javascript:alert(1)&ticket=t&realm=r");
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    desktop_.screenshot("pairing_invalid");
    pressReturn();
    EXPECT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 0; }, 5s));
    for (const Command& c : testing::receivedCommands(desktop_.home().str())) {
        EXPECT_FALSE(c.size() >= 2 && c[1] == "pair");
    }
}

}  // namespace
}  // namespace quillmar
