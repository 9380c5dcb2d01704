#include "captcha/captcha_settings_commands.h"

#include "captcha/captcha_command_runner.h"
#include "model/unicode_text.h"
#include "process/secret_bytes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <iterator>
#include <utility>

namespace quillmar {
namespace {

constexpr double kReadTimeoutSeconds = 15.0;

}  // namespace

CaptchaSettingsCommands::CaptchaSettingsCommands(std::string realmId, std::string realmCreatedAt,
                                                 ExecPaths commandPaths,
                                                 std::shared_ptr<CaptchaCommandRunning> runner,
                                                 QObject* parent)
    : QObject(parent),
      realmId_(std::move(realmId)),
      realmCreatedAt_(std::move(realmCreatedAt)),
      commandPaths_(std::move(commandPaths)),
      runner_(std::move(runner)) {}

void CaptchaSettingsCommands::read(std::function<void(std::optional<CaptchaRedactedState>)> done) {
    run(CaptchaGUIContract::captchaGetArguments(realmId_, realmCreatedAt_), std::nullopt, true,
        [realmId = realmId_, done = std::move(done)](const CaptchaCommandResult& result) {
            std::optional<CaptchaRedactedState> state;
            if (result.status == 0) {
                state = CaptchaGUIContract::parseCaptchaRedactedState(result.output);
            }
            if (state && !unicode_text::canonicallyEqual(state->realmId, realmId)) {
                state.reset();  // about another realm: nothing of it is shown
            }
            done(std::move(state));
        });
}

void CaptchaSettingsCommands::write(SecretBytes payload,
                                    std::function<void(CaptchaWriteOutcome)> done) {
    run(CaptchaGUIContract::captchaSetArguments(realmId_, realmCreatedAt_), std::move(payload),
        false, [realmId = realmId_, done = std::move(done)](const CaptchaCommandResult& result) {
            done(writeOutcome(result, realmId));
        });
}

CaptchaWriteOutcome CaptchaSettingsCommands::writeOutcome(const CaptchaCommandResult& result,
                                                          const std::string& realmId) {
    std::optional<CaptchaMutationOutcome> outcome =
        CaptchaGUIContract::parseCaptchaMutationOutcome(result.output);
    if (!outcome || !unicode_text::canonicallyEqual(outcome->state.realmId, realmId)) {
        return {};  // nothing, or about another realm: nothing of it is shown
    }
    if (result.status == 0 && !outcome->partialFailure) {
        return {CaptchaWriteEnd::succeeded, std::move(outcome->state)};
    }
    if (result.status == CaptchaGUIContract::partialMutationExitStatus &&
        outcome->partialFailure == CaptchaMutationPartialFailure::restartFailed) {
        return {CaptchaWriteEnd::storedWithoutRestart, std::move(outcome->state)};
    }
    return {};
}

void CaptchaSettingsCommands::run(std::vector<std::string> words, std::optional<SecretBytes> input,
                                  bool boundedRead,
                                  std::function<void(const CaptchaCommandResult&)> done) {
    if (words.empty()) {
        // A realm the contract refuses is never handed to the tool.
        if (input) {
            input->zero();
        }
        done(CaptchaCommandResult{});
        return;
    }
    CaptchaCommandRequest request;
    request.executablePath = commandPaths_.nodePath;
    request.arguments.reserve(words.size() + 1);
    request.arguments.push_back(commandPaths_.controlPath);
    std::move(words.begin(), words.end(), std::back_inserter(request.arguments));
    request.standardInput = std::move(input);
    request.completionPolicy =
        boundedRead ? CaptchaCommandCompletionPolicy::boundedRead(kReadTimeoutSeconds)
                    : CaptchaCommandCompletionPolicy::authoritativeMutation();
    // The runner answers on a thread of its own; the answer is carried to the main thread and
    // dropped there when this object is gone. Only the main thread looks at the weak pointer.
    runner_->run(std::move(request),
                 [weak = QPointer<CaptchaSettingsCommands>(this), keepAlive = runner_,
                  done = std::move(done)](CaptchaCommandResult result) mutable {
                     auto deliver = [weak, done = std::move(done), result = std::move(result)] {
                         if (weak) {
                             done(result);
                         }
                     };
                     QCoreApplication* app = QCoreApplication::instance();
                     if (app == nullptr) {
                         return;
                     }
                     if (QThread::currentThread() == app->thread()) {
                         deliver();
                     } else {
                         // The application object outlives every window, so it can carry the call.
                         QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
                     }
                 });
}

}  // namespace quillmar
