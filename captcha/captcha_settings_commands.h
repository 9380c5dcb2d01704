#pragma once

// CaptchaSettingsCommands: the CAPTCHA window's two commands, reading the realm's redacted state
// and writing a change, built from the contract, handed to a CaptchaCommandRunning, and answered
// on the main thread with what the window needs to know. An answer arrives only while this object
// lives; the runner itself is kept alive until the answer has run, so a write whose window is
// retired meanwhile still ends on its own terms.

#include "captcha/captcha_gui_contract.h"
#include "process/exec_paths.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmar {

class CaptchaCommandRunning;
class SecretBytes;
struct CaptchaCommandResult;

// How a write ended, as far as the window is concerned.
enum class CaptchaWriteEnd {
    succeeded,
    storedWithoutRestart,  // stored, but the realm did not restart: the new state holds
    failed,
};

struct CaptchaWriteOutcome {
    CaptchaWriteEnd end = CaptchaWriteEnd::failed;
    // The realm's state after the write, for the two ends that stored it.
    std::optional<CaptchaRedactedState> state;
};

class CaptchaSettingsCommands : public QObject {
    Q_OBJECT
  public:
    CaptchaSettingsCommands(std::string realmId, std::string realmCreatedAt, ExecPaths commandPaths,
                            std::shared_ptr<CaptchaCommandRunning> runner,
                            QObject* parent = nullptr);

    // Reads the realm's state (15 s at most); `done` gets it, or nothing when the read failed or
    // answered about another realm.
    void read(std::function<void(std::optional<CaptchaRedactedState>)> done);
    // Writes `payload` and waits for the tool's own end; `done` gets what came of it.
    void write(SecretBytes payload, std::function<void(CaptchaWriteOutcome)> done);

    // What a write's result means for the realm `realmId`.
    static CaptchaWriteOutcome writeOutcome(const CaptchaCommandResult& result,
                                            const std::string& realmId);

  private:
    void run(std::vector<std::string> words, std::optional<SecretBytes> input, bool boundedRead,
             std::function<void(const CaptchaCommandResult&)> done);

    const std::string realmId_;
    const std::string realmCreatedAt_;
    const ExecPaths commandPaths_;
    const std::shared_ptr<CaptchaCommandRunning> runner_;
};

}  // namespace quillmar
