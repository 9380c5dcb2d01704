// The self-check's look at the menu wiring: the window entries of a synthetic realm are triggered
// and reported with what they really delivered, so a menu whose entries reach nobody says so.

#include "app/self_check.h"
#include "app/status_menu.h"
#include "tests/support/qt_wait.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmar {
namespace {

std::optional<SelfCheckFindings> inspected(StatusMenu& menu) {
    std::optional<SelfCheckFindings> findings;
    SelfCheck::inspect(nullptr, menu, [&findings](const SelfCheckFindings& f) { findings = f; });
    if (!testing::processEventsUntil([&] { return findings.has_value(); }, 10000)) {
        return std::nullopt;
    }
    return findings;
}

TEST(SelfCheckWiring, EntriesAreReportedWithWhatTheyDeliverWhenTriggered) {
    StatusMenu menu;
    const std::optional<SelfCheckFindings> wired = inspected(menu);
    ASSERT_TRUE(wired.has_value());
    ASSERT_TRUE(wired->vaultEntry && wired->captchaEntry);
    EXPECT_EQ(wired->vaultEntry->deliveredCommand, MenuCommand::manageVault);
    EXPECT_EQ(wired->vaultEntry->realmId, std::string(kSelfCheckRealmId));
    EXPECT_EQ(wired->captchaEntry->deliveredCommand, MenuCommand::configureCaptcha);
    EXPECT_EQ(wired->captchaEntry->realmId, std::string(kSelfCheckRealmId));
    EXPECT_NE(buildSelfCheckReport(*wired).text.find("vaultMenuWiring=present"), std::string::npos);

    // Entries whose clicks reach nobody are missing wiring, whatever they are titled.
    menu.blockSignals(true);
    const std::optional<SelfCheckFindings> cut = inspected(menu);
    ASSERT_TRUE(cut.has_value());
    ASSERT_TRUE(cut->vaultEntry && cut->captchaEntry);
    EXPECT_EQ(cut->vaultEntry->deliveredCommand, std::nullopt);
    EXPECT_EQ(cut->captchaEntry->deliveredCommand, std::nullopt);
    const std::string report = buildSelfCheckReport(*cut).text;
    EXPECT_NE(report.find("vaultMenuWiring=missing"), std::string::npos);
    EXPECT_NE(report.find("captchaMenuWiring=missing"), std::string::npos);
}

}  // namespace
}  // namespace quillmar
