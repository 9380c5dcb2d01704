#include "app/self_check.h"

#include "app/status_menu.h"
#include "platform/tray_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace quillmar {
namespace {

QuillmarRealm syntheticRealm() {
    return QuillmarRealm(kSelfCheckRealmId, "2026-08-12T00:00:00.000Z", "Synthetic Realm", "local",
                         std::nullopt, "/tmp/quillmar-selfcheck", "stopped", "stopped", "windowed",
                         false);
}

constexpr int kDeliveryWaitMs = 1000;

// The first entry titled `title`.
QAction* entryTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

// Triggers entries one after the other and notes the command each delivers to the menu's
// receiver, waiting at most kDeliveryWaitMs for each; then reports and goes.
class WiringProbe : public QObject {
  public:
    using Step = std::pair<QAction*, std::optional<SelfCheckFindings::MenuEntry>*>;

    WiringProbe(StatusMenu& menu, std::shared_ptr<QMenu> submenu, std::vector<Step> steps,
                std::function<void()> done)
        : QObject(&menu),
          submenu_(std::move(submenu)),
          steps_(std::move(steps)),
          done_(std::move(done)) {
        timer_.setSingleShot(true);
        timer_.setInterval(kDeliveryWaitMs);
        connect(&timer_, &QTimer::timeout, this, [this] { next(); });
        connect(&menu, &StatusMenu::commandChosen, this, [this](MenuCommand command) {
            if (current_ != nullptr && *current_ && timer_.isActive()) {
                (*current_)->deliveredCommand = command;
                next();
            }
        });
    }

    void next() {
        timer_.stop();
        current_ = nullptr;
        while (index_ < steps_.size()) {
            const Step step = steps_[index_++];
            if (step.first != nullptr && *step.second) {
                current_ = step.second;
                timer_.start();
                step.first->trigger();
                return;
            }
        }
        deleteLater();
        done_();
    }

  private:
    std::shared_ptr<QMenu> submenu_;
    std::vector<Step> steps_;
    std::size_t index_ = 0;
    std::optional<SelfCheckFindings::MenuEntry>* current_ = nullptr;
    QTimer timer_;
    std::function<void()> done_;
};

std::optional<SelfCheckFindings::MenuEntry> describe(const QAction* entry) {
    if (entry == nullptr) {
        return std::nullopt;
    }
    SelfCheckFindings::MenuEntry described;
    if (entry->data().typeId() == QMetaType::QString) {
        described.realmId = entry->data().toString().toStdString();
    }
    return described;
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

void SelfCheck::inspect(const TrayItem* statusItem, StatusMenu& menu,
                        std::function<void(const SelfCheckFindings&)> done) {
    auto findings = std::make_shared<SelfCheckFindings>();
    // Without a tray there is no status item to speak of; the check does not wait for one.
    if (statusItem != nullptr && statusItem->isTrayPresent()) {
        findings->statusItem = SelfCheckFindings::StatusItem{
            statusItem->isVisible(), statusItem->hasImage(), statusItem->imageIsTemplate(),
            statusItem->toolTip().toStdString()};
    }
    std::shared_ptr<QMenu> submenu = menu.makeRealmControlMenu(syntheticRealm());
    QAction* vault = entryTitled(*submenu, QStringLiteral("Gérer les mots de passe…"));
    QAction* captcha = entryTitled(*submenu, QStringLiteral("Configurer CAPTCHA…"));
    findings->vaultEntry = describe(vault);
    findings->captchaEntry = describe(captcha);

    // What each entry delivers when triggered is what the real menu is wired to do; a realm that
    // is not listed (this one never is) makes the window entries do nothing more. One entry at a
    // time, so that each delivery is told apart.
    auto* probe =
        new WiringProbe(menu, std::move(submenu),
                        {{vault, &findings->vaultEntry}, {captcha, &findings->captchaEntry}},
                        [findings, done = std::move(done)] { done(*findings); });
    probe->next();
}

void SelfCheck::scheduleSelfCheck(const TrayItem* statusItem, StatusMenu& menu) {
    QPointer<const TrayItem> item(statusItem);
    QPointer<StatusMenu> weakMenu(&menu);
    // The application, not the menu, carries the timer: a menu gone by then is a finding.
    QTimer::singleShot(kDelayMs, QCoreApplication::instance(), [item, weakMenu, finish = finish_] {
        if (!weakMenu) {
            finish(2);
            return;
        }
        inspect(item.data(), *weakMenu, [finish](const SelfCheckFindings& findings) {
            const SelfCheckReport report = buildSelfCheckReport(findings);
            deliver(report.text);
            finish(report.exitStatus);
        });
    });
}

}  // namespace quillmar
