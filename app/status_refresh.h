#pragma once

// StatusRefresh: when and how the realm list is refreshed. Each refresh is one generation of
// `refreshFence`; only the newest generation's result is delivered. The 10-second timer starts a
// refresh only when none is in flight (a slow control tool would otherwise see every refresh
// superseded before it could finish), while an explicit refresh (after an action or a pairing)
// supersedes the one in flight and stops its commands. An inconsistent snapshot is retried after
// a short pause.

#include "model/quillmar_realm.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace quillmar {

class CancellationToken;
class CommandPool;
struct RefreshOutcome;
class RetryBackoff;

class StatusRefresh : public QObject {
    Q_OBJECT
  public:
    static constexpr int kIntervalMs = 10000;

    StatusRefresh(CommandPool& pool, QObject* parent = nullptr);
    ~StatusRefresh() override;

    // The first refresh and the repeating timer.
    void start();
    // Starts a refresh now, superseding any in flight.
    void refreshNow();
    // A timer tick: starts a refresh unless one is in flight.
    void refreshIfIdle();

    std::int64_t refreshFence() const { return refreshFence_; }
    bool inFlight() const { return inFlight_; }
    const QTimer* timer() const { return timer_; }

  signals:
    // The newest refresh ended with a usable answer: the realm rows and the realms whose status
    // command failed, or the list command's failure (`listFailed`, with its error text).
    void refreshed(const std::vector<quillmar::QuillmarRealm>& rows, bool listFailed,
                   const std::string& error, const std::set<std::string>& statusFailed);

  private:
    void apply(std::int64_t generation, const RefreshOutcome& outcome);

    CommandPool& pool_;
    QTimer* timer_ = nullptr;
    std::int64_t refreshFence_ = 0;
    bool inFlight_ = false;
    std::shared_ptr<CancellationToken> current_;  // the token of the refresh in flight
    std::unique_ptr<RetryBackoff> backoff_;
};

}  // namespace quillmar
