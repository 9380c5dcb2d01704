// Pairing links through the delegate against the development control tool; the scripted alert
// presenter plays the user.

#include "pairing/pairing_flow.h"
#include "platform/link_forwarding.h"
#include "process/secret_bytes.h"
#include "tests/app/delegate_fixture.h"
#include "tests/support/heap_scan.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace quillmar {
namespace {

using testing::DelegateWithControlTool;
using Commands = std::vector<std::vector<std::string>>;

const std::string kTicket = "tk_9f8e7d6c5b4a";

std::string link(const std::string& origin, const std::string& realm,
                 const std::string& extra = {}) {
    return "quillmar-browser://pair?origin=" + origin + "&ticket=" + kTicket + "&realm=" + realm +
           extra;
}

class PairingFlowTest : public DelegateWithControlTool {
  protected:
    void SetUp() override {
        DelegateWithControlTool::SetUp();
        QObject::connect(&delegate_->pairingFlow(), &PairingFlow::pairingFinished,
                         [this] { ++pairings_; });
    }
    // Opens the link; when a pairing was started, waits until it has finished.
    void open(const std::string& url) {
        const int before = pairings_;
        const std::size_t alertsBefore = alerts_.requests().size();
        delegate_->application({url});
        const bool consented = alerts_.requests().size() > alertsBefore &&
                               alerts_.requests().back().buttons.value(0) == "Autoriser" &&
                               answeredAllow_;
        if (consented) {
            ASSERT_TRUE(testing::processEventsUntil([&] { return pairings_ > before; }));
        }
        // The refresh that follows a pairing, if any, has ended and been delivered.
        ASSERT_TRUE(pool_.waitForIdle(20000));
        QCoreApplication::processEvents();
    }
    void allow() { alerts_.queueAnswer(AlertAnswer::primary), answeredAllow_ = true; }
    void refuse() { alerts_.queueAnswer(AlertAnswer::secondary), answeredAllow_ = false; }
    // The outcome alert (success or failure) is acknowledged with "OK".
    void acknowledge() { alerts_.queueAnswer(AlertAnswer::primary); }

    std::vector<QString> alertTexts() const {
        std::vector<QString> out;
        for (const AlertRequest& r : alerts_.requests()) {
            out.push_back(r.messageText + " | " + r.informativeText);
        }
        return out;
    }

    int pairings_ = 0;
    bool answeredAllow_ = false;
};

TEST_F(PairingFlowTest, NewRealmWithoutLabelPairsInstallsTheAgentAndRefreshes) {
    allow();
    acknowledge();
    const std::int64_t fence = delegate_->refreshFence();
    open(link("https://App.Example/", "nouveau"));

    ASSERT_EQ(alerts_.requests().size(), 2u);
    const AlertRequest& consent = alerts_.requests()[0];
    EXPECT_EQ(
        consent.messageText,
        "« https://app.example » (nom fourni, non vérifié) souhaite utiliser Quillmar Browser.");
    EXPECT_EQ(consent.informativeText,
              "Origine vérifiée : https://app.example\nRealm demandé : nouveau");
    EXPECT_EQ(consent.buttons, (QStringList{"Autoriser", "Refuser"}));
    EXPECT_EQ(alerts_.requests()[1], successAlert("Realm 'nouveau' appairé avec succès !"));

    EXPECT_EQ(actionCommands(), (Commands{{"realms", "pair", "https://app.example", "nouveau"}}));
    const auto all = testing::receivedCommands(home_.str());
    EXPECT_NE(std::find(all.begin(), all.end(), std::vector<std::string>{"install-agent"}),
              all.end());
    // The ticket went in on standard input and nowhere else.
    const std::string state = control({"dev", "state"}).output;
    EXPECT_NE(state.find("ticket_sha256"), std::string::npos);
    EXPECT_EQ(control({"dev", "commands"}).output.find(kTicket), std::string::npos);
    EXPECT_EQ(state.find(kTicket), std::string::npos);

    EXPECT_GT(delegate_->refreshFence(), fence);
    ASSERT_TRUE(testing::processEventsUntil([&] { return submenuOf("nouveau") != nullptr; }));
}

TEST_F(PairingFlowTest, LabelNamesTheDialogAndTravelsAsTwoArguments) {
    allow();
    acknowledge();
    open(link("https://app.example", "nouveau", "&label=Mon%20app"));
    EXPECT_EQ(alerts_.requests()[0].messageText,
              "« Mon app » (nom fourni, non vérifié) souhaite utiliser Quillmar Browser.");
    EXPECT_EQ(
        actionCommands(),
        (Commands{{"realms", "pair", "https://app.example", "nouveau", "--label", "Mon app"}}));
}

TEST_F(PairingFlowTest, RealmsOfAnotherAuthorityAreRefusedWithoutADialog) {
    control({"dev", "set", "partenaire", "service_origin", "https://Partenaire.example.com"});
    acknowledge();
    acknowledge();
    acknowledge();
    for (const std::string& url :
         {link("https://app.example", "local"), link("https://other.example", "partenaire"),
          // the list's origin differs only in letter case
          link("https://partenaire.example.com", "partenaire")}) {
        open(url);
    }
    EXPECT_EQ(alerts_.requests().size(), 3u);
    EXPECT_EQ(alerts_.requests()[0], errorAlert("Appairage refusé : le realm 'local' appartient "
                                                "déjà à une autre autorité."));
    EXPECT_EQ(alerts_.requests()[1].informativeText,
              "Appairage refusé : le realm 'partenaire' appartient déjà à une autre autorité.");
    EXPECT_TRUE(actionCommands().empty());
}

TEST_F(PairingFlowTest, SameOriginAsksToReauthoriseAndStillPairs) {
    allow();
    acknowledge();
    open(link("https://partenaire.example.com", "partenaire"));
    ASSERT_GE(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0].informativeText,
              "Origine vérifiée : https://partenaire.example.com\nRealm demandé : partenaire\n\nCe "
              "realm est déjà appairé à cette origine. Souhaitez-vous le ré-autoriser ?");
    EXPECT_EQ(actionCommands(),
              (Commands{{"realms", "pair", "https://partenaire.example.com", "partenaire"}}));
}

TEST_F(PairingFlowTest, RefusingRunsNothingAndInvalidLinksRunNothing) {
    refuse();
    acknowledge();
    acknowledge();
    open(link("https://app.example", "nouveau"));
    open("quillmar-browser://pair?origin=http://app.example&ticket=t&realm=r");
    open("https://example.com/");
    ASSERT_EQ(alerts_.requests().size(), 3u);
    EXPECT_EQ(alerts_.requests()[1], errorAlert("Le lien d'appairage est invalide."));
    EXPECT_EQ(alerts_.requests()[2], errorAlert("Le lien d'appairage est invalide."));
    EXPECT_TRUE(actionCommands().empty());
}

TEST_F(PairingFlowTest, EchoedTicketIsMaskedAndAFailedPairingDoesNotRefresh) {
    control({"dev", "pair-echo-fail"});
    allow();
    acknowledge();
    const std::int64_t fence = delegate_->refreshFence();
    open(link("https://app.example", "nouveau"));
    ASSERT_EQ(alerts_.requests().size(), 2u);
    EXPECT_EQ(alerts_.requests()[1],
              errorAlert("Échec de l'appairage du realm 'nouveau' :\n*** was refused by the "
                         "pairing service"));
    EXPECT_EQ(delegate_->refreshFence(), fence);
    const auto all = testing::receivedCommands(home_.str());
    EXPECT_EQ(std::find(all.begin(), all.end(), std::vector<std::string>{"install-agent"}),
              all.end());
}

TEST_F(PairingFlowTest, FailedAgentInstallationIsReportedAndStillRefreshes) {
    control({"dev", "fail-command", "install-agent", "1", "1", "agent cassé"});
    allow();
    acknowledge();
    const std::int64_t fence = delegate_->refreshFence();
    open(link("https://app.example", "nouveau"));
    ASSERT_EQ(alerts_.requests().size(), 2u);
    EXPECT_EQ(alerts_.requests()[1],
              errorAlert("Appairage du realm 'nouveau' réussi, mais échec de l'installation de "
                         "l'agent :\nagent cassé"));
    EXPECT_GT(delegate_->refreshFence(), fence);
}

TEST_F(PairingFlowTest, UnreadablePreCheckCountsAsANewPairing) {
    control({"dev", "garbage-next", "1", "[1, 2]", "--only", "list"});
    refuse();
    open(link("https://app.example", "local"));  // the list cannot say that local is taken
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0].buttons, (QStringList{"Autoriser", "Refuser"}));
}

TEST_F(PairingFlowTest, InvalidLinksOfOneBatchShowOneAlertAndTheValidOneStillPairs) {
    acknowledge();  // the one invalid-link alert
    allow();
    acknowledge();  // the success alert
    const std::string bad = "quillmar-browser://pair?origin=http://app.example&ticket=t&realm=r";
    delegate_->application({bad, "quillmar-browser://nonsense", link("https://app.example", "neuf")});
    ASSERT_TRUE(testing::processEventsUntil([&] { return pairings_ > 0; }));
    ASSERT_EQ(alerts_.requests().size(), 3u);
    EXPECT_EQ(alerts_.requests()[0], errorAlert("Le lien d'appairage est invalide."));
    EXPECT_EQ(alerts_.requests()[1].buttons, (QStringList{"Autoriser", "Refuser"}));
}

TEST_F(PairingFlowTest, LinkArrivingWhileAnyAlertIsOpenWaitsUntilItCloses) {
    refreshAndWait();
    control({"dev", "fail-command", "start", "1", "1", "moteur indisponible"});
    acknowledge();  // the failed start
    refuse();       // the link's consent, once the failure alert has closed
    std::size_t shownDuringTheAlert = 0;
    alerts_.setOnPresent([&](const AlertRequest& request) {
        if (request.messageText == "Erreur") {
            delegate_->application({link("https://app.example", "neuf")});
            shownDuringTheAlert = alerts_.requests().size();
        }
    });
    clickAndWait("archives", "Démarrer");
    EXPECT_EQ(shownDuringTheAlert, 1u);  // no consent dialog on top of the alert
    ASSERT_TRUE(testing::processEventsUntil([&] { return alerts_.requests().size() == 2; }));
    EXPECT_EQ(alerts_.requests()[1].buttons, (QStringList{"Autoriser", "Refuser"}));
}

// The control of the memory scans: a copy left in a freed heap block is found, exactly once, and
// the same copy wiped before the free is not. So a scan that finds nothing has looked where freed
// copies stay, and what it counts is neither the marker on this stack nor the scan's own reads.
// A block allocated after it stays live during the scan, so the freed block cannot merge into the
// top of the heap and be given back to the system: it waits on the allocator's free lists, and
// the scan allocates nothing that could be handed it.
TEST(HeapScan, FindsACopyLeftInFreedMemory) {
    std::mt19937 random(std::random_device{}());
    for (const bool wipedBeforeFree : {false, true}) {
        SCOPED_TRACE(wipedBeforeFree ? "wiped before the free" : "left in the freed block");
        char marker[33] = "freedcopy";
        for (std::size_t i = 9; i < 32; ++i) {
            marker[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        }
        const std::string_view text(marker, 32);
        // Small enough for the allocator's per-size free lists; the copy starts past the links
        // and sizes those lists write into a freed block.
        constexpr std::size_t kBlockBytes = 200;
        constexpr std::size_t kCopyOffset = 64;
        char* const block = static_cast<char*>(std::malloc(kBlockBytes));
        char* const neighbour = static_cast<char*>(std::malloc(kBlockBytes));
        ASSERT_NE(block, nullptr);
        ASSERT_NE(neighbour, nullptr);
        std::memcpy(block + kCopyOffset, text.data(), text.size());
        if (wipedBeforeFree) {
            std::memset(block, 0, kBlockBytes);
        }
        // The stores happened and the block escapes: neither may be optimised away.
        asm volatile("" : : "r"(block) : "memory");
        std::free(block);
        const std::size_t found = testing::occurrencesInMemory(testing::survivingPart(text));
        std::free(neighbour);
        EXPECT_EQ(found, wipedBeforeFree ? 0u : 1u);
    }
}

// A ticket that came through the link socket leaves no copy behind in this process's memory once
// the pairing is over: not in the socket's buffers, the decoded message, the queue of links, the
// parser's decoded values or the pairing command's input.
TEST_F(PairingFlowTest, ForwardedTicketLeavesNoCopyInMemory) {
    std::filesystem::create_directories(lockDirectoryPath());
    LinkForwardingServer server;
    ASSERT_TRUE(server.listen());
    QObject::connect(&server, &LinkForwardingServer::linksReceived, delegate_.get(),
                     [this](const std::vector<std::string>& links) {
                         delegate_->application(links);
                     });
    // The marker lives on this thread's stack only, which the scan leaves out.
    char marker[41] = "tkmarker";
    std::mt19937 random(std::random_device{}());
    for (std::size_t i = 8; i < 40; ++i) {
        marker[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    }
    const std::string_view ticket(marker, 40);

    allow();
    acknowledge();
    {
        std::vector<std::string> links = {"quillmar-browser://pair?origin=https://app.example&ticket=" +
                                          std::string(ticket) + "&realm=neuf"};
        bool forwarded = false;
        std::thread client([&] { forwarded = forwardLinks(links); });
        ASSERT_TRUE(testing::processEventsUntil([&] { return pairings_ > 0; }));
        client.join();
        EXPECT_TRUE(forwarded);
        for (std::string& link : links) {
            secureWipe(link);
        }
    }
    ASSERT_TRUE(pool_.waitForIdle(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(testing::occurrencesInMemory(testing::survivingPart(ticket)), 0u);
    EXPECT_EQ(actionCommands(), (Commands{{"realms", "pair", "https://app.example", "neuf"}}));
}

}  // namespace
}  // namespace quillmar
