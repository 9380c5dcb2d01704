// The private reveal exchange against real children: the test child, which can misbehave in
// every way the exchange must survive and can describe what it was given, and the development
// control tool with its scripted reveal faults.

#include "process/cancellation_token.h"
#include "tests/support/control_tool.h"
#include "tests/vault/vault_child_fixture.h"
#include "vault/vault_command_runner.h"
#include "vault/vault_gui_contract.h"
#include "vault/vault_reveal_exchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar {
namespace {

using testing::readFile;
using testing::secondsSince;
using Clock = testing::Clock;
namespace Exchange = VaultRevealExchange;

constexpr std::string_view kAck = "KVSPNWUM-BOH-9";
constexpr std::string_view kTestChildSecret = "correct horse battery staple";

// Seeded by the control tool.
constexpr const char* kLocalStamp = "2024-03-01T08:00:00.000Z";
constexpr const char* kSalesStamp = "2024-03-04T09:30:00.000Z";

class VaultReveal : public testing::VaultChildTest {
  protected:
    // One exchange as reveal() runs it, with deadlines short enough for the cases that wait
    // them out.
    static std::optional<VaultSecretBuffer> exchange(const VaultCommandPaths& paths,
                                                     double stepSeconds,
                                                     std::string_view realmId = "local",
                                                     std::string_view createdAt = kLocalStamp,
                                                     std::string_view account = "crm-alice") {
        const std::string capability = "0123456789abcdef0123456789ABCDEF";
        const std::optional<VaultSecretBuffer> request =
            VaultGUIContract::makeCredentialRevealRequest(realmId, createdAt, account, capability);
        if (!request) {
            ADD_FAILURE() << "no request";
            return std::nullopt;
        }
        Exchange::Deadlines deadlines;
        deadlines.stepSeconds = stepSeconds;
        deadlines.exitSeconds = stepSeconds;
        return Exchange::runPrivateReveal(paths, {"vault-private-reveal"}, request->view(),
                                          capability, deadlines);
    }

    // What the test child received on descriptor 5; nothing when it never listened.
    std::optional<std::string> acknowledgementSeen() const {
        return readFile(std::filesystem::path(home()) / "ack");
    }
    void forgetAcknowledgement() const {
        std::filesystem::remove(std::filesystem::path(home()) / "ack");
    }

    std::string tool(const std::vector<std::string>& words,
                     std::optional<std::string_view> input = std::nullopt) const {
        std::vector<std::string> args = {"-i", "HOME=" + home(), "PATH=/usr/bin:/bin",
                                         testing::nodePath(), controlTool().controlPath};
        args.insert(args.end(), words.begin(), words.end());
        const ProcessResult r = runSubprocess("/usr/bin/env", args, input.value_or(""));
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(words) << ": " << r.error;
        return r.output;
    }

    static std::optional<std::string> text(const std::optional<VaultSecretBuffer>& secret) {
        return secret ? std::optional<std::string>(secret->view()) : std::nullopt;
    }
};

TEST_F(VaultReveal, TestChildWellBehavedOrBroken) {
    const std::string ack(kAck);
    struct Case {
        const char* mode;
        std::optional<std::string> secret;
        // What the child received on descriptor 5 ("" = end of file only; nothing = it never
        // listened).
        std::optional<std::string> acknowledgement;
    };
    const Case cases[] = {
        {"reveal", std::string(kTestChildSecret), ack},
        {"reveal:12288", std::string(12288, 'p'), ack},
        {"reveal:12289", std::nullopt, ack},
        {"reveal:0", std::nullopt, ack},
        {"short-echo", std::nullopt, ""},
        {"wrong-echo", std::nullopt, ""},
        {"no-echo", std::nullopt, ""},
        {"no-ack-wait", std::nullopt, std::nullopt},
        {"exit-1", std::nullopt, ack},
        {"keep-secret-open", std::nullopt, ack},
        {"linger", std::nullopt, ack},
        {"stubborn", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        forgetAcknowledgement();
        const auto start = Clock::now();
        const std::optional<VaultSecretBuffer> secret = exchange(testChild(c.mode), 1.0);
        EXPECT_EQ(text(secret), c.secret);
        EXPECT_EQ(acknowledgementSeen(), c.acknowledgement);
        // One step's deadline, then at most the ladder.
        EXPECT_LT(secondsSince(start), 4.0);
        EXPECT_TRUE(testing::noChildLeft());
    }
}

TEST_F(VaultReveal, ChildGetsExactlyItsSixDescriptorsAndTwoVariables) {
    // Open without close-on-exec, high up where the pipes live: it must not reach the child.
    const int leaky = ::fcntl(STDERR_FILENO, F_DUPFD, 40);
    ASSERT_GE(leaky, 40);
    const std::optional<VaultSecretBuffer> description = exchange(testChild("describe"), 5.0);
    ::close(leaky);
    const std::string descriptors = "0:r:pipe 1:rw:null 2:rw:null 3:w:pipe 4:w:pipe 5:r:pipe\n";
    const std::string environment = "HOME=" + home() + "\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n";
    EXPECT_EQ(text(description), descriptors + environment);
}

TEST_F(VaultReveal, RefusedInputsStartNothing) {
    const VaultCommandPaths child = testChild("reveal");
    EXPECT_FALSE(VaultCommandRunner::reveal(child, "local", kLocalStamp, "a.b"));
    EXPECT_FALSE(VaultCommandRunner::reveal(child, ".local", kLocalStamp, "crm-alice"));
    EXPECT_FALSE(VaultCommandRunner::reveal(child, "local", "", "crm-alice"));
    const std::string request = "QBR1";
    EXPECT_FALSE(Exchange::runPrivateReveal(child, {"vault", "reveal"}, request, request));
    ::setenv("HOME", "/tmp/a=b", 1);
    EXPECT_FALSE(VaultCommandRunner::reveal(child, "local", kLocalStamp, "crm-alice"));
    ::setenv("HOME", home().c_str(), 1);
    EXPECT_FALSE(acknowledgementSeen().has_value());

    // The same child with acceptable inputs does answer: what stopped it above was the check.
    EXPECT_EQ(text(VaultCommandRunner::reveal(child, "local", kLocalStamp, "crm-alice")),
              std::string(kTestChildSecret));
}

TEST_F(VaultReveal, ControlToolRevealsWhatItsRealmSeesAndNothingElse) {
    struct Case {
        const char* realmId;
        const char* createdAt;
        const char* account;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"local", kLocalStamp, "crm-alice", "demo-crm-Alice-2024"},
        {"equipe-ventes", kSalesStamp, "messagerie_ventes", "Équipe ventes, boîte partagée"},
        {"local", kLocalStamp, "nobody", std::nullopt},                       // no such account
        {"local", "2024-03-01T08:00:00.001Z", "crm-alice", std::nullopt},     // stale stamp
        {"archives", "2024-03-05T10:15:00.000Z", "crm-alice", std::nullopt},  // not granted
        {"collecte", "2024-03-06T22:00:00.000Z", "banque", std::nullopt},     // no password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.realmId) + " " + c.account);
        EXPECT_EQ(
            text(VaultCommandRunner::reveal(controlTool(), c.realmId, c.createdAt, c.account)),
            c.password);
        EXPECT_TRUE(testing::noChildLeft());
    }
    // The tool's record knows a reveal happened, never what it was about.
    EXPECT_EQ(testing::receivedCommands(home()),
              std::vector<std::vector<std::string>>(std::size(cases), {"vault-private-reveal"}));
}

TEST_F(VaultReveal, ControlToolSecretOfExactlyTheLimitComesWhole) {
    const std::string longest(12288, 'z');
    tool({"vault", "credentials", "update", "--realm", "local", "--realm-created-at", kLocalStamp,
          "--account", "crm-alice", "--json"},
         R"({"password":")" + longest + R"("})");
    EXPECT_EQ(text(VaultCommandRunner::reveal(controlTool(), "local", kLocalStamp, "crm-alice")),
              longest);
}

TEST_F(VaultReveal, ControlToolFaultsGiveNothing) {
    for (const char* fault :
         {"short-echo", "wrong-echo", "no-ack-wait", "oversized", "exit-1", "keep-open"}) {
        SCOPED_TRACE(fault);
        tool({"dev", "reveal-fault", fault});
        const auto start = Clock::now();
        EXPECT_FALSE(exchange(controlTool(), 3.0).has_value());
        EXPECT_LT(secondsSince(start), 7.0);
        EXPECT_TRUE(testing::noChildLeft());
    }
    // Each fault was used up by its own reveal; the next one works.
    EXPECT_EQ(text(exchange(controlTool(), 10.0)), "demo-crm-Alice-2024");
}

TEST_F(VaultReveal, ControlToolThatNeverEchoesIsGivenUpAfterTheStepDeadline) {
    tool({"dev", "reveal-fault", "no-echo"});
    const auto start = Clock::now();
    EXPECT_FALSE(VaultCommandRunner::reveal(controlTool(), "local", kLocalStamp, "crm-alice"));
    const double took = secondsSince(start);
    EXPECT_GE(took, 10.0);
    EXPECT_LT(took, 13.0);
}

// A reveal that nobody waits for any more stops its child at once, instead of after the step
// deadline that a child which never echoes would otherwise run into.
TEST_F(VaultReveal, CancellationStopsAHangingRevealAndItsChild) {
    tool({"dev", "reveal-fault", "no-echo"});
    const CancellationToken token;
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        token.cancel();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(VaultCommandRunner::reveal(controlTool(), "local", kLocalStamp, "crm-alice",
                                            {&token, 0.0, 0.5}));
    canceller.join();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(testing::noChildLeft());
}

}  // namespace
}  // namespace quillmar
