#pragma once

// Proof that the person at the keyboard is the logged-in user, asked before a vault password is
// shown. The desktop's polkit authority does the asking (the user's own password or fingerprint,
// in the desktop's authentication dialog); tests use a scripted stand-in.

#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;
class QObject;

namespace quillmar {

enum class UserPresenceOutcome {
    confirmed,          // the user proved presence just now
    notAvailable,       // this desktop cannot ask: no system bus, no authority, our action missing,
                        // or no authentication agent in the session
    failedOrCancelled,  // the user was asked and did not prove presence (or the check broke)
};

using UserPresenceCompletion = std::function<void(UserPresenceOutcome)>;

class UserPresenceChecking {
  public:
    virtual ~UserPresenceChecking() = default;
    // Asks the user, without blocking. `completion` runs exactly once, later, on the thread that
    // asked (never from inside this call), unless the checker is destroyed first: then it never
    // runs. `reasonText` says why presence is needed, for implementations that can show it.
    virtual void requestPresence(const QString& reasonText, UserPresenceCompletion completion) = 0;
};

// For windows made without a way to ask: every request answers "not available", later, on the
// main thread. Lives for the whole process.
UserPresenceChecking& unavailableUserPresence();

// The action our polkit policy file installs; its defaults ask the user for their own password.
inline constexpr char kUserPresenceActionId[] = "com.quillmar.launcher.reveal-password";

// CheckAuthorization on the polkit authority, for this process and our action, with user
// interaction allowed. polkit accepts no custom message from an unprivileged caller, so the
// dialog shows the action's own message and `reasonText` is not sent.
class PolkitUserPresence final : public UserPresenceChecking {
  public:
    // The system bus, where the authority lives.
    PolkitUserPresence();
    // Another connection: tests point it at a private bus with a stand-in authority.
    explicit PolkitUserPresence(const QDBusConnection& bus);
    ~PolkitUserPresence() override;
    PolkitUserPresence(const PolkitUserPresence&) = delete;
    PolkitUserPresence& operator=(const PolkitUserPresence&) = delete;

    void requestPresence(const QString& reasonText, UserPresenceCompletion completion) override;

  private:
    std::unique_ptr<QDBusConnection> bus_;
    // Parent of the calls in flight, so that destroying the checker drops their completions.
    std::unique_ptr<QObject> pending_;
};

}  // namespace quillmar
