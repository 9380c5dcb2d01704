#pragma once

// The self-check's findings, its report and its exit status, and where the report goes. Qt-free:
// the rules are tested as a table, apart from the tray that produces the findings.

#include "app/menu_command.h"

#include <optional>
#include <string>

namespace quillmar {

inline constexpr const char* kSelfCheckRealmId = "selfcheck-realm";

struct SelfCheckFindings {
    struct StatusItem {
        bool isVisible = false;
        bool hasImage = false;
        bool imageIsTemplate = false;
        std::string toolTip;
    };
    // A menu entry found by its title: the command that triggering it delivered to the menu's
    // receiver (nothing when it delivered none), and the realm id the entry carries, if any.
    struct MenuEntry {
        std::optional<MenuCommand> deliveredCommand;
        std::optional<std::string> realmId;
    };
    std::optional<StatusItem> statusItem;  // absent when the status item could not be created
    std::optional<MenuEntry> vaultEntry;
    std::optional<MenuEntry> captchaEntry;
};

struct SelfCheckReport {
    std::string text;    // "key=value" lines in code-point order of the keys, no final line feed
    int exitStatus = 1;  // 0 when every check passed
};

SelfCheckReport buildSelfCheckReport(const SelfCheckFindings& findings);

// Replaces the file at `path` with `text` atomically (written aside, then renamed); false on any
// error, which leaves nothing behind.
bool writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace quillmar
