// The self-check's report and exit status from its findings.

#include "app/self_check_report.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillmar {
namespace {

using Findings = SelfCheckFindings;

// These findings pass every check: a status item with all three flags true and the expected
// tooltip, plus both menu entries delivering their own command for the self-check realm. Each case
// below changes one thing from this baseline.
Findings allWired() {
    Findings f;
    f.statusItem = Findings::StatusItem{true, true, true, "Quillmar Browser"};
    f.vaultEntry = Findings::MenuEntry{MenuCommand::manageVault, std::string(kSelfCheckRealmId)};
    f.captchaEntry =
        Findings::MenuEntry{MenuCommand::configureCaptcha, std::string(kSelfCheckRealmId)};
    return f;
}

TEST(SelfCheckReport, LinesAndExitStatus) {
    struct Case {
        const char* what;
        Findings findings;
        std::string text;
        int exitStatus;
    };
    Findings textTitle = allWired();
    // Dropping only the image also turns imageIsTemplate false, as the expected text shows, even
    // though the other flags stay set.
    textTitle.statusItem->hasImage = false;
    Findings noTray = allWired();
    noTray.statusItem.reset();
    Findings otherTooltip = allWired();
    otherTooltip.statusItem->toolTip = "Autre";
    Findings wrongRealm = allWired();
    wrongRealm.captchaEntry->realmId = "autre";
    // In the cases below, one entry with the wrong command or no command still exits 0, while
    // losing both entries exits 1.
    Findings wrongAction = allWired();
    wrongAction.vaultEntry->deliveredCommand = MenuCommand::startRealm;
    Findings deadEntry = allWired();
    deadEntry.captchaEntry->deliveredCommand.reset();
    Findings noEntries = allWired();
    noEntries.vaultEntry.reset();
    noEntries.captchaEntry.reset();
    // Report lines are key=value pairs sorted by key and joined with newlines, with no trailing
    // newline. When there is no status item, its five lines shrink to the single line
    // statusItem=missing.
    const Case cases[] = {
        {"all wired", allWired(),
         "captchaMenuWiring=present\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present",
         0},
        {"text title instead of the image", textTitle,
         "captchaMenuWiring=present\nimage=missing\nimageIsTemplate=false\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present",
         1},
        {"no status item", noTray,
         "captchaMenuWiring=present\nstatusItem=missing\nvaultMenuWiring=present", 1},
        {"another tooltip", otherTooltip,
         "captchaMenuWiring=present\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Autre\nvaultMenuWiring=present",
         1},
        // The wiring lines speak of the action only; the exit status of the realm id too.
        {"entry for another realm", wrongRealm,
         "captchaMenuWiring=present\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present",
         1},
        {"entry running another action", wrongAction,
         "captchaMenuWiring=present\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=missing",
         0},
        {"entry that delivers nothing when triggered", deadEntry,
         "captchaMenuWiring=missing\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present",
         0},
        {"no entries", noEntries,
         "captchaMenuWiring=missing\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
         "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=missing",
         1},
    };
    for (const Case& c : cases) {
        // Each case's description is streamed on failure so that a mismatch names its case.
        const SelfCheckReport report = buildSelfCheckReport(c.findings);
        EXPECT_EQ(report.text, c.text) << c.what;
        EXPECT_EQ(report.exitStatus, c.exitStatus) << c.what;
    }
}

TEST(SelfCheckReport, AtomicWriteReplacesTheFileOrLeavesNothing) {
    testing::TemporaryDirectory dir;
    const std::string path = (dir.path() / "report.txt").string();
    // Existing content lets the check show that the write replaces the file rather than appending
    // to it.
    std::ofstream(path) << "old";
    ASSERT_TRUE(writeFileAtomically(path, "a=1\nb=2"));
    std::ostringstream text;
    // Reading through rdbuf takes the whole file, newlines included.
    text << std::ifstream(path).rdbuf();
    EXPECT_EQ(text.str(), "a=1\nb=2");
    // The parent directory does not exist, so the write must report failure.
    EXPECT_FALSE(writeFileAtomically((dir.path() / "missing" / "report.txt").string(), "x"));
    // Exactly one entry, report.txt, remains, so neither write, whether it succeeded or failed,
    // leaves a temporary file in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quillmar
