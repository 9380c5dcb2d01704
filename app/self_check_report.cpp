/*
 * Turns the findings into sorted key=value lines and an exit status, and writes a report through a
 * temporary file beside its target. Exit status 0 needs a visible status item with a template
 * image and the exact tool tip, plus both menu entries carrying the synthetic realm's id.
 */
#include "app/self_check_report.h"

#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace quillmar {

SelfCheckReport buildSelfCheckReport(const SelfCheckFindings& findings) {
    // std::map orders its keys byte-wise, which for these ASCII keys is code-point order.
    std::map<std::string, std::string> lines;
    bool statusPasses = false;
    if (const auto& item = findings.statusItem) {
        lines["statusItem"] = "present";
        lines["isVisible"] = item->isVisible ? "true" : "false";
        lines["image"] = item->hasImage ? "present" : "missing";
        lines["imageIsTemplate"] = item->hasImage && item->imageIsTemplate ? "true" : "false";
        lines["toolTip"] = item->toolTip;
        statusPasses = item->isVisible && item->hasImage && item->imageIsTemplate &&
                       item->toolTip == "Quillmar Browser";
    } else {
        lines["statusItem"] = "missing";
    }
    const auto wired = [](const std::optional<SelfCheckFindings::MenuEntry>& entry,
                          MenuCommand command) {
        return entry && entry->deliveredCommand == command;
    };
    const auto carriesTheRealm = [](const std::optional<SelfCheckFindings::MenuEntry>& entry) {
        return entry && entry->realmId == std::string(kSelfCheckRealmId);
    };
    lines["vaultMenuWiring"] =
        wired(findings.vaultEntry, MenuCommand::manageVault) ? "present" : "missing";
    lines["captchaMenuWiring"] =
        wired(findings.captchaEntry, MenuCommand::configureCaptcha) ? "present" : "missing";
    const bool vaultPasses = statusPasses && carriesTheRealm(findings.vaultEntry);
    const bool passes = vaultPasses && carriesTheRealm(findings.captchaEntry);

    SelfCheckReport report;
    for (const auto& [key, value] : lines) {
        if (!report.text.empty()) {
            report.text += '\n';
        }
        // Line feeds go only between lines: with no status item and no entries, the text is three
        // lines, captchaMenuWiring=missing, statusItem=missing and vaultMenuWiring=missing, and
        // the exit status is 1.
        report.text += key + "=" + value;
    }
    report.exitStatus = passes ? 0 : 1;
    return report;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    std::string aside = path + ".XXXXXX";
    std::vector<char> pattern(aside.begin(), aside.end());
    pattern.push_back('\0');
    // mkostemp fills in the six X's in place, hence the writable null-terminated copy; O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string temporary(pattern.data());
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            ok = false;
        }
    }
    // Each call stands before `ok`, so fsync and close run even after a failed write, and the
    // rename happens only once fsync has succeeded.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace quillmar
