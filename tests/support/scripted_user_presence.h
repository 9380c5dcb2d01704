#pragma once

// Test support: a user-presence check that answers from a script and records the reasons it was
// asked with. A queued answer arrives on a later turn of the event loop, as the real check's does;
// a request with no queued answer stays pending until the test answers it, which is how a test
// acts while the "authentication dialog" is up.

#include "platform/user_presence.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

namespace quillmar::testing {

class ScriptedUserPresence : public UserPresenceChecking {
  public:
    void requestPresence(const QString& reasonText, UserPresenceCompletion completion) override {
        reasons_.push_back(reasonText);
        if (answers_.empty()) {
            pending_.push_back(std::move(completion));
            return;
        }
        const UserPresenceOutcome outcome = answers_.front();
        answers_.pop_front();
        QTimer::singleShot(0, &context_,
                           [completion = std::move(completion), outcome] { completion(outcome); });
    }

    void queueAnswer(UserPresenceOutcome outcome) { answers_.push_back(outcome); }

    // Answers the oldest pending request now; false when none is pending.
    bool answerPending(UserPresenceOutcome outcome) {
        if (pending_.empty()) {
            return false;
        }
        const UserPresenceCompletion completion = std::move(pending_.front());
        pending_.pop_front();
        completion(outcome);
        return true;
    }

    std::size_t pendingCount() const { return pending_.size(); }
    const std::vector<QString>& reasons() const { return reasons_; }

  private:
    std::deque<UserPresenceOutcome> answers_;
    std::deque<UserPresenceCompletion> pending_;
    std::vector<QString> reasons_;
    // Queued answers die with the checker, as the real one's do.
    QObject context_;
};

}  // namespace quillmar::testing
