#include "app/self_check.h"

#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "platform/tray_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace quillmar {
namespace {

QuillmarRealm syntheticRealm() {
    return QuillmarRealm(kSelfCheckRealmId, "2026-08-12T00:00:00.000Z", "Synthetic Realm", "local",
                         std::nullopt, "/tmp/quillmar-selfcheck", "stopped", "stopped", "windowed",
                         false);
}

std::optional<SelfCheckFindings::MenuEntry> entryTitled(const QMenu& menu, const QString& title) {
    for (const QAction* action : menu.actions()) {
        if (action->text() != title) {
            continue;
        }
        SelfCheckFindings::MenuEntry entry;
        entry.selector = action->property(StatusMenu::kActionProperty).toString().toStdString();
        if (action->data().typeId() == QMetaType::QString) {
            entry.realmId = action->data().toString().toStdString();
        }
        return entry;
    }
    return std::nullopt;
}

void deliver(const std::string& report) {
    const char* out = std::getenv("QUILLMAR_SELFCHECK_OUT");
    if (out != nullptr) {
        writeFileAtomically(out, report);  // an error is not the check's concern
        return;
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

SelfCheck::SelfCheck(std::function<void(int)> finish, QObject* parent)
    : QObject(parent), finish_(std::move(finish)) {
    if (!finish_) {
        finish_ = [](int status) { QCoreApplication::exit(status); };
    }
}

SelfCheckFindings SelfCheck::inspect(AppDelegate& delegate) {
    SelfCheckFindings findings;
    // Without a tray there is no status item to speak of; the check does not wait for one.
    if (const TrayItem* item = delegate.statusItem(); item != nullptr && item->isTrayPresent()) {
        findings.statusItem =
            SelfCheckFindings::StatusItem{item->isVisible(), item->hasImage(),
                                          item->imageIsTemplate(), item->toolTip().toStdString()};
    }
    const std::unique_ptr<QMenu> submenu = delegate.makeRealmControlMenu(syntheticRealm());
    findings.vaultEntry = entryTitled(*submenu, QStringLiteral("Gérer les mots de passe…"));
    findings.captchaEntry = entryTitled(*submenu, QStringLiteral("Configurer CAPTCHA…"));
    return findings;
}

void SelfCheck::scheduleSelfCheck(AppDelegate& delegate) {
    QPointer<AppDelegate> weak(&delegate);
    // The application, not the delegate, carries the timer: a delegate gone by then is a finding.
    QTimer::singleShot(kDelayMs, QCoreApplication::instance(), [weak, finish = finish_] {
        if (!weak) {
            finish(2);
            return;
        }
        const SelfCheckReport report = buildSelfCheckReport(inspect(*weak));
        deliver(report.text);
        finish(report.exitStatus);
    });
}

}  // namespace quillmar
