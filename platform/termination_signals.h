#pragma once

// TerminationSignals: SIGTERM, SIGINT and SIGHUP end the launcher in order instead of killing it
// mid-command. The handler itself only cancels the command pool's token (so running children are
// stopped at once, even while the main thread is blocked) and writes to a self-pipe; the event
// loop then emits terminationRequested.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quillmar {

class CancellationToken;

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // One instance per process; `token` is cancelled from the signal handler.
    explicit TerminationSignals(std::shared_ptr<const CancellationToken> token,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    // A termination signal arrived; emitted on the main thread, once per signal.
    void terminationRequested(int signalNumber);

  private:
    void readSignals();

    std::shared_ptr<const CancellationToken> token_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillmar
