#pragma once

// VaultRevealSession: the one-shot password reveal of the vault window. "Afficher" asks for the
// user's presence, then the control tool's private reveal runs on a worker; the password is shown
// in the reveal row until the next purge: "Masquer", a timer, or any change of what the window
// shows. The password is held in one place only, the shown field's text, and wiped in place by
// the purge; the bytes it came from are wiped as soon as it is there.
//
// Every purge advances revealFence, so a presence answer or a reveal that arrives after any
// change is dropped (and its password wiped unseen); a reveal still running when its answer is no
// longer wanted is cancelled, which stops its child. Main thread only.

#include "process/exec_paths.h"
#include "vault/vault_secret_buffer.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmar {

class CancellationToken;
class CommandPool;
class UserPresenceChecking;
enum class UserPresenceOutcome;

class VaultRevealSession : public QObject {
    Q_OBJECT
  public:
    // How long a revealed password stays on screen.
    static constexpr std::chrono::milliseconds kPurgeDelay{15000};

    // The reveal row: the masked placeholder, the field that shows a password, and the button.
    struct View {
        QLineEdit* maskedField = nullptr;
        QLabel* shownField = nullptr;
        QPushButton* button = nullptr;
    };

    // `pool` and `presence` must outlive the session.
    VaultRevealSession(CommandPool& pool, UserPresenceChecking& presence, ExecPaths commandPaths,
                       std::string realmId, std::string realmCreatedAt, View view,
                       QObject* parent = nullptr);
    ~VaultRevealSession() override;

    // The button: hides the password of `account` when it is the one shown, else asks for the
    // user's presence and then reveals it.
    void toggle(const std::string& account);
    // Hides and wipes a shown password, and drops (and stops) a reveal under way.
    void purge();
    // Shows `buffer` (UTF-8, not empty) as the password of `account` until the next purge; a
    // buffer that cannot be shown is wiped. The buffer is wiped either way.
    void show(VaultSecretBuffer buffer, const std::string& account);
    // The window is retired: purged, and no reveal ever again.
    void stop();

    const std::optional<std::string>& revealedAccount() const { return revealedAccount_; }
    std::uint64_t revealFence() const { return revealFence_; }
    void setPurgeDelay(std::chrono::milliseconds delay) { purgeDelay_ = delay; }

  signals:
    // The user asked and this desktop has no way to check who is at the keyboard.
    void presenceUnavailable();
    // The control tool's answer reached the main thread; `shown` tells whether the password is
    // now on screen.
    void revealHandled(quint64 generation, bool shown);
    // A password was shown or hidden.
    void revealedAccountChanged();

  private:
    void presenceAnswered(std::uint64_t generation, const std::string& account,
                          UserPresenceOutcome outcome);
    void revealArrived(std::uint64_t generation, std::optional<VaultSecretBuffer> buffer,
                       const std::string& account);

    CommandPool& pool_;
    UserPresenceChecking& presence_;
    const ExecPaths commandPaths_;
    const std::string realmId_;
    const std::string realmCreatedAt_;
    const View view_;
    std::chrono::milliseconds purgeDelay_ = kPurgeDelay;
    bool stopped_ = false;
    std::uint64_t revealFence_ = 0;
    std::optional<std::string> revealedAccount_;
    // The reveal under way, so that a purge can stop its child.
    std::shared_ptr<CancellationToken> revealToken_;
};

}  // namespace quillmar
