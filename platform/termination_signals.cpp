/*
 * Routes SIGTERM, SIGINT and SIGHUP from an async signal handler to the Qt event loop through a
 * self-pipe. The constructor publishes the token and the pipe's write end in globals, then
 * installs the handler. The handler cancels the token and writes the signal number as one byte.
 * readSignals drains those bytes on the main thread and emits terminationRequested for each.
 */
#include "platform/termination_signals.h"

#include "process/cancellation_token.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar {
namespace {

// Globals because the handler cannot reach the instance; -1 and nullptr mean no instance is
// active.
std::atomic<int> signalPipeWriteEnd{-1};
std::atomic<const CancellationToken*> signalToken{nullptr};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onTerminationSignal(int signalNumber) {
    // write() may change errno, so it is restored for the interrupted code.
    const int savedErrno = errno;
    if (const CancellationToken* token = signalToken.load()) {
        token->cancel();  // an atomic store and an eventfd write: async-signal-safe
    }
    const int fd = signalPipeWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::shared_ptr<const CancellationToken> token,
                                       QObject* parent)
    : QObject(parent), token_(std::move(token)) {
    // On failure no handler is installed and the signals keep their default action.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // Published before sigaction, so the handler never runs without them.
    signalToken.store(token_.get());
    signalPipeWriteEnd.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // Defaults are restored before the globals are cleared and the pipe closed, so a late signal
    // cannot write to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    signalPipeWriteEnd.store(-1);
    signalToken.store(nullptr);
    for (int& fd : pipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::readSignals() {
    unsigned char bytes[16];
    // The read end is non-blocking, so read returns -1 once empty and ends the loop; a burst of
    // signals is drained in one activation.
    for (;;) {
        const ssize_t n = ::read(pipe_[0], bytes, sizeof bytes);
        if (n <= 0) {
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            emit terminationRequested(bytes[i]);
        }
    }
}

}  // namespace quillmar
