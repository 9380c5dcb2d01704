// The self-check of the real binary with a real XEmbed tray: the full report and exit 0, and the
// same launcher built without its icon resource, which must be caught.

#include "tests/e2e/desktop_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

// Holds what one self-check run left behind: the exit status as `waitForExit` returned it, and the
// report file's whole text, which stays empty when the file was never written.
struct SelfCheckRun {
    std::optional<int> exitStatus;
    std::string report;
};

// Starts `binary` with the session's environment plus two variables that turn on the self-check
// and name its report file. Its working directory is the session HOME rather than the repository
// root. It then waits up to 15 s for the exit and reads the report.
SelfCheckRun selfCheck(const DesktopSession& desktop, const std::string& binary) {
    const std::string out = desktop.home().str() + "/selfcheck.txt";
    std::vector<std::string> env = desktop.env();
    env.push_back("QUILLMAR_SELFCHECK=1");
    env.push_back("QUILLMAR_SELFCHECK_OUT=" + out);
    testing::SpawnedProcess launcher({binary}, env, desktop.home().str());
    SelfCheckRun run;
    run.exitStatus = launcher.waitForExit(15s);
    std::ifstream in(out);
    // Reads the whole file, newlines included, so the tests can compare it byte for byte.
    run.report.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

TEST(SelfCheckOnADesktop, FullReportUnderATray) {
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ready()) << "Xvfb or trayer did not start";
    const SelfCheckRun run = selfCheck(desktop, QUILLMAR_LAUNCHER_PATH);
    EXPECT_EQ(run.exitStatus, std::optional<int>(0));
    // The expected report lists its keys in sorted order, one per line, with no newline after the
    // last.
    EXPECT_EQ(run.report,
              "captchaMenuWiring=present\nimage=present\nimageIsTemplate=true\nisVisible=true\n"
              "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present");
    EXPECT_FALSE(std::filesystem::exists(desktop.home().path() / "Library"));  // no lock
}

TEST(SelfCheckOnADesktop, MissingIconResourceIsReported) {
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ready()) << "Xvfb or trayer did not start";
    const SelfCheckRun run = selfCheck(desktop, QUILLMAR_LAUNCHER_WITHOUT_ICON_PATH);
    // Exit 1 comes with `image=missing` and `imageIsTemplate=false`; every other line matches the
    // full report above.
    EXPECT_EQ(run.exitStatus, std::optional<int>(1));
    EXPECT_EQ(run.report,
              "captchaMenuWiring=present\nimage=missing\nimageIsTemplate=false\nisVisible=true\n"
              "statusItem=present\ntoolTip=Quillmar Browser\nvaultMenuWiring=present");
}

}  // namespace
}  // namespace quillmar
