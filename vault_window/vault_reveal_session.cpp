/*
 * Shows one password at a time behind a presence check and a worker-run reveal, with revealFence_
 * as the one shared counter that every step checks. toggle purges, records the fence and asks for
 * presence; presenceAnswered starts the reveal only if the fence is unchanged; revealArrived and
 * show repeat that check before anything reaches the screen. show schedules a timer bound to the
 * fence it shows at, so only a purge ends the display. After stop, stopped_ makes toggle,
 * presenceAnswered, revealArrived and show all return early.
 */
#include "vault_window/vault_reveal_session.h"

#include "model/unicode_text.h"
#include "platform/command_pool.h"
#include "platform/secret_text_wipe.h"
#include "platform/user_presence.h"
#include "process/cancellation_token.h"
#include "vault/vault_command_runner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace quillmar {
namespace {

const QString kPresenceReason =
    QStringLiteral("Afficher le mot de passe de l'identifiant sélectionné");

}  // namespace

VaultRevealSession::VaultRevealSession(CommandPool& pool, UserPresenceChecking& presence,
                                       ExecPaths commandPaths, std::string realmId,
                                       std::string realmCreatedAt, View view, QObject* parent)
    : QObject(parent),
      pool_(pool),
      presence_(presence),
      commandPaths_(std::move(commandPaths)),
      realmId_(std::move(realmId)),
      realmCreatedAt_(std::move(realmCreatedAt)),
      view_(view) {}

VaultRevealSession::~VaultRevealSession() {
    // The session is going away, so a reveal still under way is cancelled here as a purge would
    // cancel it; the view is left as it is.
    if (revealToken_) {
        revealToken_->cancel();
    }
}

void VaultRevealSession::toggle(const std::string& account) {
    if (stopped_) {
        return;
    }
    // Same account: the button means hide. Another account: its password is hidden first, then a
    // new reveal is asked for.
    if (revealedAccount_ && *revealedAccount_ == account) {
        purge();  // "Masquer"
        return;
    }
    purge();
    // Read after the purge, so it matches only until the next purge: fence 4 becomes 5 and
    // generation is 5; any later purge makes 6 and this answer is dropped.
    const std::uint64_t generation = revealFence_;
    // The presence answer may arrive after the session is destroyed; the QPointer is then null and
    // the answer is ignored.
    const QPointer<VaultRevealSession> guard(this);
    presence_.requestPresence(kPresenceReason,
                              [guard, generation, account](UserPresenceOutcome outcome) {
                                  if (guard) {
                                      guard->presenceAnswered(generation, account, outcome);
                                  }
                              });
}

void VaultRevealSession::presenceAnswered(std::uint64_t generation, const std::string& account,
                                          UserPresenceOutcome outcome) {
    if (stopped_) {
        return;
    }
    if (outcome == UserPresenceOutcome::notAvailable) {
        // Said even when the window moved on meanwhile: the user asked and must know why
        // nothing will come.
        emit presenceUnavailable();
        return;
    }
    // A refused answer, or one that a purge has overtaken, ends the request without a signal.
    if (outcome != UserPresenceOutcome::confirmed || revealFence_ != generation) {
        return;
    }
    // Kept before the submit so that a purge made while the worker runs can cancel it.
    revealToken_ = pool_.newToken();
    pool_.submit(
        this, CommandKind::readOnly,
        [paths = commandPaths_, realmId = realmId_, createdAt = realmCreatedAt_,
         account](const ChildCancellation& cancellation) {
            return VaultCommandRunner::reveal(paths, realmId, createdAt, account, cancellation);
        },
        [this, generation, account](std::optional<VaultSecretBuffer> buffer) {
            revealArrived(generation, std::move(buffer), account);
        },
        revealToken_);
}

void VaultRevealSession::revealArrived(std::uint64_t generation,
                                       std::optional<VaultSecretBuffer> buffer,
                                       const std::string& account) {
    if (!buffer) {
        emit revealHandled(generation, false);
        return;
    }
    // A password that arrives after a purge or stop is wiped without ever being shown.
    if (stopped_ || revealFence_ != generation) {
        buffer->zero();
        emit revealHandled(generation, false);
        return;
    }
    // Dropped before show, whose own purge would otherwise cancel this already finished reveal.
    revealToken_.reset();
    show(std::move(*buffer), account);
    // False when show refused the buffer, since no purge has run since the request and nothing is
    // revealed.
    emit revealHandled(generation, revealedAccount_.has_value());
}

void VaultRevealSession::show(VaultSecretBuffer buffer, const std::string& account) {
    // These checks come before the purge, so a refused buffer leaves the current display
    // untouched.
    if (stopped_ || buffer.empty() || !unicode_text::isValidUtf8(buffer.view())) {
        buffer.zero();
        return;
    }
    purge();
    const QString password =
        QString::fromUtf8(buffer.data(), static_cast<qsizetype>(buffer.size()));
    buffer.zero();
    // Plain text, so a password that looks like markup is shown as its characters.
    view_.shownField->setTextFormat(Qt::PlainText);
    view_.shownField->setText(password);
    view_.maskedField->hide();
    view_.shownField->show();
    view_.button->setText(QStringLiteral("Masquer"));
    revealedAccount_ = account;
    emit revealedAccountChanged();

    // Taken after the purge above. When a later purge has advanced the fence, this timer finds a
    // different number and hides nothing: shown at 7, hidden and shown again at 9, the old timer
    // leaves the new password alone.
    const std::uint64_t shownAt = revealFence_;
    QTimer::singleShot(purgeDelay_, this, [this, shownAt] {
        if (revealFence_ == shownAt) {
            purge();
        }
    });
}

void VaultRevealSession::purge() {
    // Advanced even when nothing is shown, so any pending presence answer or reveal is outdated.
    ++revealFence_;
    if (revealToken_) {
        revealToken_->cancel();
        revealToken_.reset();
    }
    // The shown field holds the only copy; it is wiped in place, then let go.
    QString shown = view_.shownField->text();
    view_.shownField->clear();
    secureWipe(shown);
    view_.shownField->hide();
    view_.maskedField->show();
    view_.button->setText(QStringLiteral("Afficher"));
    // Only a real change is signalled; repeated purges stay silent.
    if (revealedAccount_) {
        revealedAccount_.reset();
        emit revealedAccountChanged();
    }
}

void VaultRevealSession::stop() {
    purge();
    stopped_ = true;
}

}  // namespace quillmar
