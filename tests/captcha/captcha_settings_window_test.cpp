// The CAPTCHA settings window on the offscreen platform: with a fake runner that records what it
// is asked and answers from a thread of its own, like the real runner's worker; and once through
// the realm-window router with the real runner and the development control tool.

#include "captcha/captcha_settings_window.h"
#include "app/realm_window_factory.h"
#include "app/realm_window_router.h"
#include "captcha/captcha_command_runner.h"
#include "model/gui_model.h"
#include "platform/busy_indicator.h"
#include "platform/secret_text_wipe.h"
#include "tests/support/control_tool.h"
#include "tests/support/control_tool_fixture.h"
#include "tests/support/process_threads.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"
#include "tests/support/spawned_process.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

namespace json = boost::json;
using testing::ScriptedAlertPresenter;
using Kind = CaptchaSettingsFeedbackKind;

constexpr const char* kRealm = "r1";
constexpr const char* kStamp = "2024-03-01T08:00:00.000Z";

const QString kKeyRequired =
    QStringLiteral("Une clé API est requise pour activer le solveur CAPTCHA.");
const QString kSaveFailed = QStringLiteral("La configuration CAPTCHA n’a pas abouti.");
const QString kSaved = QStringLiteral("Configuration CAPTCHA enregistrée avec succès.");
const QString kRemovalFailed = QStringLiteral("La suppression de la clé CAPTCHA n’a pas abouti.");
const QString kRemoved = QStringLiteral("Clé API CAPTCHA supprimée avec succès.");
const QString kRestartFailed =
    QStringLiteral("Configuration CAPTCHA enregistrée, mais le redémarrage du realm a échoué.");
const QString kLoadError = QStringLiteral("Erreur de chargement");

std::string stateJson(const std::string& realm, bool enabled, std::optional<std::string> provider,
                      bool keySet, bool restartFailed = false) {
    json::object doc{{"realm_id", realm}, {"enabled", enabled}, {"api_key_set", keySet}};
    doc["provider"] = provider ? json::value(*provider) : json::value(nullptr);
    if (restartFailed) {
        doc["partial_failure"] = "restart_failed";
    }
    return json::serialize(doc);
}

// Records every request and keeps its completion until the test answers it.
class FakeRunner : public CaptchaCommandRunning {
  public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        CaptchaCommandCompletionPolicy policy = CaptchaCommandCompletionPolicy::boundedRead(0);
        Completion completion;
    };

    void run(CaptchaCommandRequest request, Completion completion) override {
        calls.push_back({request.executablePath, request.arguments,
                         request.standardInput
                             ? std::optional<std::string>(request.standardInput->view())
                             : std::nullopt,
                         request.completionPolicy, std::move(completion)});
    }

    std::vector<Call> calls;
};

class CaptchaWindow : public ::testing::Test {
  protected:
    void SetUp() override { make(kRealm, kStamp); }
    void TearDown() override {
        controller_.reset();
        runner_->calls.clear();  // unanswered completions hold the runner
    }

    void make(const std::string& realm, const std::string& stamp, bool withHandler = true) {
        controller_.reset();
        controller_ = std::make_unique<CaptchaSettingsWindowController>(
            realm, stamp, "Équipe « ventes »", paths_, alerts_, runner_,
            withHandler ? CaptchaSettingsWindowController::FeedbackHandler(
                              [this](const CaptchaSettingsFeedback& f) { feedback_.push_back(f); })
                        : CaptchaSettingsWindowController::FeedbackHandler());
    }

    // Answers call `index` from a thread of its own, as the runner's worker does, and waits for
    // the completion to be handled on the main thread. True when it was applied.
    bool answer(std::size_t index, int status, const std::string& output) {
        QSignalSpy handled(controller_.get(), &CaptchaSettingsWindowController::completionHandled);
        FakeRunner::Completion completion = std::move(runner_->calls.at(index).completion);
        std::thread worker([&] {
            completion(CaptchaCommandResult{status, output, ""});
            completion = nullptr;
        });
        worker.join();
        if (handled.isEmpty() && !handled.wait(5000)) {
            ADD_FAILURE() << "completion " << index << " never reached the main thread";
            return false;
        }
        return handled.takeFirst().at(0).toBool();
    }

    // Opens the window and answers its read with the given state.
    void openWith(bool enabled, std::optional<std::string> provider, bool keySet) {
        controller_->showAndRefresh();
        ASSERT_FALSE(runner_->calls.empty());
        ASSERT_TRUE(answer(runner_->calls.size() - 1, 0,
                           stateJson(kRealm, enabled, std::move(provider), keySet)));
    }

    json::value payload(std::size_t index) const {
        const auto& input = runner_->calls.at(index).input;
        return input ? json::parse(*input) : json::value(nullptr);
    }

    CaptchaSettingsWindowController& c() { return *controller_; }

    const ExecPaths paths_{"/opt/node/bin/node", "/opt/quillmar/control.mjs"};
    std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
    ScriptedAlertPresenter alerts_;
    std::vector<CaptchaSettingsFeedback> feedback_;
    std::unique_ptr<CaptchaSettingsWindowController> controller_;
};

// --- Reading ---------------------------------------------------------------------------------

TEST_F(CaptchaWindow, ReadRequestAndBusyStateWhileItRuns) {
    c().showAndRefresh();
    ASSERT_EQ(runner_->calls.size(), 1u);
    const FakeRunner::Call& read = runner_->calls[0];
    EXPECT_EQ(read.executable, paths_.nodePath);
    EXPECT_EQ(read.arguments,
              (std::vector<std::string>{paths_.controlPath, "realms", "captcha", "get", kRealm,
                                        "--realm-created-at", kStamp, "--json"}));
    EXPECT_FALSE(read.input.has_value());
    EXPECT_EQ(read.policy, CaptchaCommandCompletionPolicy::boundedRead(15.0));

    EXPECT_TRUE(c().window()->isVisible());
    EXPECT_EQ(c().window()->windowTitle(),
              QStringLiteral("Configuration CAPTCHA — Équipe « ventes »"));
    EXPECT_TRUE(c().progressIndicator()->isAnimating());
    EXPECT_TRUE(c().mutationControlsAreDisabled());
    EXPECT_FALSE(c().cancelButton()->isEnabled());

    ASSERT_TRUE(answer(0, 0, stateJson(kRealm, true, "2captcha", true)));
    EXPECT_FALSE(c().progressIndicator()->isAnimating());
    EXPECT_TRUE(c().progressIndicator()->isHidden());
    EXPECT_TRUE(c().saveButton()->isEnabled());
    EXPECT_TRUE(c().cancelButton()->isEnabled());
    EXPECT_TRUE(c().removeKeyButton()->isEnabled());
    EXPECT_TRUE(c().enableCheckbox()->isChecked());
    EXPECT_EQ(c().providerPopUp()->currentText(), QStringLiteral("2Captcha"));
    EXPECT_EQ(c().keyStatusLabel()->text(), QStringLiteral("Clé configurée"));
    EXPECT_EQ(c().keyField()->placeholderText(),
              QStringLiteral("Laisser vide pour conserver la clé"));
    EXPECT_EQ(c().statusLabel()->text(), QString());
}

TEST_F(CaptchaWindow, ReadResultsThatCountAndThoseThatShowTheLoadingError) {
    struct Case {
        const char* name;
        int status;
        std::string output;
        const char* provider;  // selected afterwards; nullptr: the read failed
    };
    const std::vector<Case> cases = {
        {"2captcha", 0, stateJson(kRealm, false, "2captcha", false), "2Captcha"},
        {"other case", 0, stateJson(kRealm, false, "2Captcha", false), "CapSolver"},
        {"no provider", 0, stateJson(kRealm, false, std::nullopt, false), "CapSolver"},
        {"status 1", 1, stateJson(kRealm, false, "2captcha", false), nullptr},
        {"timed out", -1, "", nullptr},
        {"not JSON", 0, "this is not JSON", nullptr},
        {"other realm", 0, stateJson("r2", false, "2captcha", false), nullptr},
        {"extra key", 0,
         R"({"realm_id":"r1","enabled":false,"provider":null,"api_key_set":false,"x":1})", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make(kRealm, kStamp);
        // A previous state shows through a failed read untouched.
        c().refreshState();
        ASSERT_TRUE(
            answer(runner_->calls.size() - 1, 0, stateJson(kRealm, true, "2captcha", true)));
        c().refreshState();
        ASSERT_TRUE(answer(runner_->calls.size() - 1, k.status, k.output));
        EXPECT_TRUE(c().saveButton()->isEnabled());
        if (k.provider != nullptr) {
            EXPECT_EQ(c().statusLabel()->text(), QString());
            EXPECT_EQ(c().providerPopUp()->currentText(), QString::fromUtf8(k.provider));
            EXPECT_FALSE(c().enableCheckbox()->isChecked());
            EXPECT_EQ(c().keyStatusLabel()->text(), QStringLiteral("Aucune clé configurée"));
            EXPECT_FALSE(c().removeKeyButton()->isEnabled());
        } else {
            EXPECT_EQ(c().statusLabel()->text(), kLoadError);
            EXPECT_TRUE(c().enableCheckbox()->isChecked());
            EXPECT_TRUE(c().removeKeyButton()->isEnabled());
        }
    }
    // Touching the checkbox clears the error.
    c().enableCheckbox()->click();
    EXPECT_EQ(c().statusLabel()->text(), QString());
}

// --- Saving ----------------------------------------------------------------------------------

TEST_F(CaptchaWindow, SavePayloadsAndTheRefusalToEnableWithoutAnyKey) {
    struct Case {
        const char* name;
        std::optional<bool> storedKey;  // the state read first; nullopt: nothing read
        bool enabled;
        QString key;
        std::optional<std::string> payload;  // nullopt: refused, nothing run
    };
    const std::vector<Case> cases = {
        {"no state, no key", std::nullopt, true, QString(), std::nullopt},
        {"no key stored", false, true, QString(), std::nullopt},
        {"only spaces", false, true, QStringLiteral(" \t\n "), std::nullopt},
        {"stored key kept", true, true, QStringLiteral("  "),
         R"({"enabled":true,"provider":"2captcha"})"},
        {"disabling needs no key", false, false, QString(),
         R"({"enabled":false,"provider":"2captcha"})"},
        {"trimmed key", false, true, QStringLiteral(" clé-1\n"),
         R"({"enabled":true,"provider":"2captcha","api_key":"clé-1"})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make(kRealm, kStamp);
        feedback_.clear();
        if (k.storedKey) {
            openWith(false, "2captcha", *k.storedKey);
        } else {
            c().providerPopUp()->setCurrentIndex(1);
        }
        const std::size_t before = runner_->calls.size();
        c().enableCheckbox()->setChecked(k.enabled);
        c().keyField()->insert(k.key);  // as typing does, into the field's own buffer
        c().saveButton()->click();
        if (!k.payload) {
            EXPECT_EQ(runner_->calls.size(), before);
            EXPECT_EQ(feedback_,
                      (std::vector<CaptchaSettingsFeedback>{{Kind::error, kKeyRequired}}));
            EXPECT_FALSE(c().isSaving());
            EXPECT_EQ(c().keyField()->text(), k.key);  // left as typed, to be corrected
            continue;
        }
        ASSERT_EQ(runner_->calls.size(), before + 1);
        const FakeRunner::Call& write = runner_->calls.back();
        EXPECT_EQ(write.arguments,
                  (std::vector<std::string>{paths_.controlPath, "realms", "captcha", "set", kRealm,
                                            "--realm-created-at", kStamp, "--json"}));
        EXPECT_EQ(write.policy, CaptchaCommandCompletionPolicy::authoritativeMutation());
        EXPECT_EQ(payload(before), json::parse(*k.payload));
        EXPECT_TRUE(feedback_.empty());
        EXPECT_TRUE(c().isSaving());
        EXPECT_TRUE(c().submittedSecretIsCleared());
        EXPECT_TRUE(c().mutationControlsAreDisabled());
        EXPECT_FALSE(c().cancelButton()->isEnabled());
        // One write at a time, and no read while it runs.
        EXPECT_FALSE(c().submitCaptchaSave(false, c().selectedProvider(), QString()));
        c().refreshState();
        EXPECT_EQ(runner_->calls.size(), before + 1);
    }
}

TEST_F(CaptchaWindow, SuccessfulSaveAppliesTheStateAlertsAndClosesTheWindow) {
    make(kRealm, kStamp, /*withHandler=*/false);
    openWith(false, std::nullopt, false);
    QTest::keyClicks(c().keyField(), QStringLiteral("ma-cle"));
    c().enableCheckbox()->setChecked(true);
    c().saveButton()->click();
    ASSERT_EQ(runner_->calls.size(), 2u);
    EXPECT_EQ(payload(1),
              json::parse(R"({"enabled":true,"provider":"capsolver","api_key":"ma-cle"})"));
    EXPECT_TRUE(c().submittedSecretIsCleared());

    alerts_.queueAnswer(AlertAnswer::primary);
    ASSERT_TRUE(answer(1, 0, stateJson(kRealm, true, "capsolver", true)));
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0], successAlert(kSaved));
    EXPECT_FALSE(c().window()->isVisible());
    EXPECT_FALSE(c().isSaving());
    EXPECT_EQ(c().keyStatusLabel()->text(), QStringLiteral("Clé configurée"));
    EXPECT_TRUE(c().removeKeyButton()->isEnabled());

    // Closed, not retired: the next use of the menu shows it again and reloads.
    EXPECT_TRUE(c().isBound(kStamp));
    c().showAndRefresh();
    EXPECT_TRUE(c().window()->isVisible());
    EXPECT_EQ(runner_->calls.size(), 3u);
}

TEST_F(CaptchaWindow, WriteOutcomesOtherThanPlainSuccess) {
    struct Case {
        const char* name;
        int status;
        std::string output;
        QString message;
        bool stateApplied;
    };
    const std::vector<Case> cases = {
        {"stored, restart failed", 2, stateJson(kRealm, true, "2captcha", true, true),
         kRestartFailed, true},
        {"status 0 with a partial failure", 0, stateJson(kRealm, true, "2captcha", true, true),
         kSaveFailed, false},
        {"status 2 without one", 2, stateJson(kRealm, true, "2captcha", true), kSaveFailed, false},
        {"other realm", 0, stateJson("r2", true, "2captcha", true), kSaveFailed, false},
        {"refused", 1, "", kSaveFailed, false},
        {"runner gave up", -1, "", kSaveFailed, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make(kRealm, kStamp);
        feedback_.clear();
        openWith(false, std::nullopt, false);
        ASSERT_TRUE(c().submitCaptchaSave(true, QStringLiteral("2Captcha"), QStringLiteral("k")));
        const std::size_t calls = runner_->calls.size();
        ASSERT_TRUE(answer(calls - 1, k.status, k.output));
        EXPECT_EQ(feedback_, (std::vector<CaptchaSettingsFeedback>{{Kind::error, k.message}}));
        if (!k.stateApplied) {
            // Nothing says what the tool kept: the state is read again before anything else
            // may be done, and that read decides what the window shows.
            ASSERT_EQ(runner_->calls.size(), calls + 1);
            EXPECT_EQ(runner_->calls.back().policy,
                      CaptchaCommandCompletionPolicy::boundedRead(15.0));
            EXPECT_TRUE(c().mutationControlsAreDisabled());
            ASSERT_TRUE(answer(calls, 0, stateJson(kRealm, false, std::nullopt, false)));
        }
        EXPECT_EQ(runner_->calls.size(), calls + (k.stateApplied ? 0 : 1));
        EXPECT_TRUE(c().window()->isVisible());
        EXPECT_FALSE(c().isSaving());
        EXPECT_TRUE(c().saveButton()->isEnabled());
        EXPECT_TRUE(c().cancelButton()->isEnabled());
        EXPECT_TRUE(c().submittedSecretIsCleared());
        EXPECT_EQ(c().enableCheckbox()->isChecked(), k.stateApplied);
        EXPECT_EQ(c().removeKeyButton()->isEnabled(), k.stateApplied);
    }
}

// --- Removing the key ------------------------------------------------------------------------

TEST_F(CaptchaWindow, RemovalIsConfirmedFirstAndKeepsTheWindowOpen) {
    openWith(true, "2captcha", true);
    alerts_.queueAnswer(AlertAnswer::secondary);
    c().removeKeyButton()->click();
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0],
              (AlertRequest{AlertStyle::warning,
                            QStringLiteral("Supprimer la clé API CAPTCHA ?"),
                            QStringLiteral("Cette action supprimera définitivement la clé API "
                                           "stockée pour le realm « Équipe « ventes » » et "
                                           "désactivera le solveur commercial."),
                            {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}}));
    EXPECT_EQ(runner_->calls.size(), 1u);

    alerts_.queueAnswer(AlertAnswer::primary);
    c().removeKeyButton()->click();
    ASSERT_EQ(runner_->calls.size(), 2u);
    EXPECT_EQ(payload(1),
              json::parse(R"({"enabled":false,"provider":"2captcha","remove_key":true})"));
    EXPECT_EQ(runner_->calls[1].policy, CaptchaCommandCompletionPolicy::authoritativeMutation());

    ASSERT_TRUE(answer(1, 0, stateJson(kRealm, false, "2captcha", false)));
    EXPECT_EQ(feedback_, (std::vector<CaptchaSettingsFeedback>{{Kind::success, kRemoved}}));
    EXPECT_TRUE(c().window()->isVisible());
    EXPECT_EQ(c().keyStatusLabel()->text(), QStringLiteral("Aucune clé configurée"));
    EXPECT_EQ(c().keyField()->placeholderText(), QStringLiteral("Saisir la clé API"));
    EXPECT_FALSE(c().removeKeyButton()->isEnabled());

    // A failed removal has its own message. A removal the tool carried out but answered with a
    // document the window refuses (one member too many) is a failure too; the state read after it
    // shows that the key is gone.
    openWith(true, "2captcha", true);
    ASSERT_TRUE(c().submitKeyRemoval(QStringLiteral("2Captcha")));
    json::object extra = json::parse(stateJson(kRealm, false, "2captcha", false)).as_object();
    extra["extra"] = true;
    ASSERT_TRUE(answer(runner_->calls.size() - 1, 0, json::serialize(extra)));
    EXPECT_EQ(feedback_.back(), (CaptchaSettingsFeedback{Kind::error, kRemovalFailed}));
    ASSERT_TRUE(answer(runner_->calls.size() - 1, 0, stateJson(kRealm, false, "2captcha", false)));
    EXPECT_EQ(c().keyStatusLabel()->text(), QStringLiteral("Aucune clé configurée"));
    EXPECT_FALSE(c().removeKeyButton()->isEnabled());
}

// --- Fences, closing, retiring ---------------------------------------------------------------

TEST_F(CaptchaWindow, StaleCompletionsChangeNothing) {
    openWith(false, std::nullopt, false);
    // A read still running when a write starts is superseded by it.
    c().refreshState();
    ASSERT_TRUE(c().submitCaptchaSave(true, QStringLiteral("CapSolver"), QStringLiteral("k")));
    EXPECT_FALSE(answer(1, 0, stateJson(kRealm, true, "2captcha", true)));
    EXPECT_FALSE(c().enableCheckbox()->isChecked());
    EXPECT_TRUE(c().isSaving());
    EXPECT_TRUE(c().progressIndicator()->isAnimating());
    EXPECT_TRUE(answer(2, 0, stateJson(kRealm, true, "capsolver", true)));
    EXPECT_TRUE(c().enableCheckbox()->isChecked());

    // After invalidation nothing comes back, and nothing new starts.
    c().showAndRefresh();
    const std::int64_t fence = c().operationFence();
    c().invalidateRealm();
    EXPECT_GT(c().operationFence(), fence);
    EXPECT_FALSE(c().window()->isVisible());
    EXPECT_FALSE(c().isBound(kStamp));
    EXPECT_FALSE(answer(3, 0, stateJson(kRealm, false, std::nullopt, false)));
    EXPECT_TRUE(c().enableCheckbox()->isChecked());
    c().showAndRefresh();
    EXPECT_FALSE(c().window()->isVisible());
    EXPECT_EQ(runner_->calls.size(), 4u);
}

TEST_F(CaptchaWindow, ClosingDuringAWriteWipesTheKeyFieldAndTheWriteStillReports) {
    openWith(false, std::nullopt, false);
    QTest::keyClicks(c().keyField(), QStringLiteral("premiere"));
    c().saveButton()->click();
    ASSERT_EQ(runner_->calls.size(), 2u);
    EXPECT_FALSE(c().cancelButton()->isEnabled());
    // The user types again while the write runs, then closes the window by its close control.
    QTest::keyClicks(c().keyField(), QStringLiteral("seconde"));
    const QString alias = c().keyField()->text();  // shares the field's storage
    ASSERT_EQ(alias, QStringLiteral("seconde"));
    c().window()->close();
    EXPECT_TRUE(c().submittedSecretIsCleared());
    // Overwritten where it lay, not merely dropped.
    EXPECT_EQ(alias, QString(7, QChar(u'\0')));

    EXPECT_TRUE(answer(1, 0, stateJson(kRealm, false, "capsolver", true)));
    EXPECT_EQ(feedback_, (std::vector<CaptchaSettingsFeedback>{{Kind::success, kSaved}}));
}

TEST_F(CaptchaWindow, CancelAndInvalidationWipeTheKeyField) {
    c().showAndRefresh();
    ASSERT_TRUE(answer(0, 0, stateJson(kRealm, false, std::nullopt, false)));
    QTest::keyClicks(c().keyField(), QStringLiteral("abc"));
    c().cancelButton()->click();
    EXPECT_TRUE(c().submittedSecretIsCleared());
    EXPECT_FALSE(c().window()->isVisible());

    // Never shown: no close event does it, invalidation does.
    make(kRealm, kStamp);
    c().keyField()->setText(QStringLiteral("abc"));
    c().invalidateRealm();
    EXPECT_TRUE(c().submittedSecretIsCleared());
}

TEST_F(CaptchaWindow, ARealmTheContractRefusesRunsNothing) {
    for (const auto& [realm, stamp] : std::vector<std::pair<std::string, std::string>>{
             {"a b", kStamp}, {"a/b", kStamp}, {kRealm, ""}}) {
        SCOPED_TRACE(realm + " / " + stamp);
        make(realm, stamp);
        feedback_.clear();
        c().showAndRefresh();
        EXPECT_EQ(c().statusLabel()->text(), kLoadError);
        EXPECT_TRUE(c().saveButton()->isEnabled());
        EXPECT_FALSE(c().progressIndicator()->isAnimating());
        EXPECT_TRUE(c().submitCaptchaSave(false, QStringLiteral("CapSolver"), QStringLiteral("k")));
        EXPECT_TRUE(c().submitKeyRemoval(QStringLiteral("CapSolver")));
        EXPECT_EQ(feedback_, (std::vector<CaptchaSettingsFeedback>{{Kind::error, kSaveFailed},
                                                                   {Kind::error, kRemovalFailed}}));
        EXPECT_TRUE(c().submittedSecretIsCleared());
        EXPECT_FALSE(c().isSaving());
    }
    EXPECT_TRUE(runner_->calls.empty());
}

TEST_F(CaptchaWindow, ACompletionForADestroyedControllerIsDropped) {
    c().showAndRefresh();
    FakeRunner::Completion late = std::move(runner_->calls.at(0).completion);
    controller_.reset();
    std::thread worker([&] {
        late(CaptchaCommandResult{0, stateJson(kRealm, true, {}, true), ""});
    });
    worker.join();
    // Queued calls run in order: once this one has run, the completion's has too.
    bool drained = false;
    QMetaObject::invokeMethod(
        qApp, [&] { drained = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(drained);
}

TEST_F(CaptchaWindow, RetiredWhileItsOwnAlertIsUp) {
    // The outcome alert runs an event loop, in which a refresh may retire the window.
    make(kRealm, kStamp, /*withHandler=*/false);
    openWith(false, std::nullopt, false);
    ASSERT_TRUE(c().submitCaptchaSave(true, QStringLiteral("CapSolver"), QStringLiteral("k")));
    QPointer<QWidget> window = c().window();
    alerts_.queueAnswer(AlertAnswer::primary);
    alerts_.setOnPresent([&](const AlertRequest&) {
        c().invalidateRealm();
        controller_.reset();
        EXPECT_FALSE(window.isNull());  // still on the stack below the alert
    });
    FakeRunner::Completion completion = std::move(runner_->calls.at(1).completion);
    completion(CaptchaCommandResult{0, stateJson(kRealm, true, "capsolver", true), ""});
    EXPECT_EQ(alerts_.requests().size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// --- Window -------------------------------------------------------------------------------

// Keyboard only: Tab visits every control; Return saves, except on another button, which it
// presses; Escape is "Annuler"; Ctrl+W closes. Every way out wipes the key field.
TEST_F(CaptchaWindow, TheKeyboardReachesEveryControlAndEveryWayOut) {
    openWith(true, "capsolver", true);
    QWidget* w = c().window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        return QApplication::focusWidget();
    };
    ASSERT_EQ(QApplication::focusWidget(), c().keyField());
    const std::vector<QWidget*> ring = {c().removeKeyButton(), c().cancelButton(),
                                        c().saveButton(),      c().enableCheckbox(),
                                        c().providerPopUp(),   c().keyField()};
    for (QWidget* expected : ring) {
        EXPECT_EQ(press(Qt::Key_Tab), expected) << expected->metaObject()->className();
    }

    struct Way {
        const char* name;
        std::function<void()> keys;
    };
    const Way ways[] = {
        {"Return on Annuler",
         [&] {
             c().cancelButton()->setFocus();
             press(Qt::Key_Return);
         }},
        {"Escape", [&] { press(Qt::Key_Escape); }},
        {"Ctrl+W", [&] { press(Qt::Key_W, Qt::ControlModifier); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!w->isVisible()) {
            openWith(true, "capsolver", true);
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        }
        QTest::keyClicks(c().keyField(), QStringLiteral("cle"));
        way.keys();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(c().submittedSecretIsCleared());
    }
    EXPECT_TRUE(feedback_.empty());

    // Return in the key field saves.
    openWith(true, "capsolver", true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const std::size_t calls = runner_->calls.size();
    QTest::keyClicks(c().keyField(), QStringLiteral("cle"));
    press(Qt::Key_Return);
    ASSERT_EQ(runner_->calls.size(), calls + 1);
    EXPECT_EQ(payload(calls).at("api_key"), "cle");
}

// A name with a line break stays on one line in the title and the title line.
TEST_F(CaptchaWindow, TheRealmsNameIsShownOnOneLine) {
    c().updateDisplayName("Équipe\nventes");
    EXPECT_EQ(c().window()->windowTitle(), QStringLiteral("Configuration CAPTCHA — Équipe ventes"));
    EXPECT_EQ(c().titleLabel()->text(), QStringLiteral("Realm : Équipe ventes"));
}

TEST_F(CaptchaWindow, LayoutKeepsEveryControlWholeAndInsideTheMargins) {
    c().updateDisplayName("Portail partenaire");
    EXPECT_EQ(c().titleLabel()->text(), QStringLiteral("Realm : Portail partenaire"));
    openWith(true, "capsolver", true);
    c().refreshState();
    ASSERT_TRUE(answer(1, 1, ""));  // the red error line shows too
    QWidget* w = c().window();
    EXPECT_EQ(w->size(), QSize(460, 320));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Configuration CAPTCHA — Portail partenaire"));

    const QRect inside = w->rect().adjusted(20, 20, -20, -20);
    const std::vector<QWidget*> controls = {
        c().titleLabel(),  c().enableCheckbox(), c().providerLabel(),  c().providerPopUp(),
        c().keyLabel(),    c().keyField(),       c().keyStatusLabel(), c().removeKeyButton(),
        c().statusLabel(), c().cancelButton(),   c().saveButton(),     c().progressIndicator()};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_TRUE(inside.contains(control->geometry()))
            << control->geometry().x() << "," << control->geometry().y();
        // Whole text shown: each control is at least as large as it asks to be.
        EXPECT_GE(control->width(), control->sizeHint().width());
        EXPECT_GE(control->height(), control->minimumSizeHint().height());
    }
    EXPECT_EQ(c().saveButton()->geometry().right(), inside.right());
    EXPECT_EQ(c().keyStatusLabel()->x(), c().keyField()->x());
    EXPECT_EQ(c().providerPopUp()->x(), c().keyField()->x());
    EXPECT_GE(c().cancelButton()->x() - (c().statusLabel()->geometry().right() + 1), 8);
    EXPECT_GE(c().cancelButton()->width(), 90);
    EXPECT_GE(c().saveButton()->width(), 100);

    // A very long name is cut, not laid out past the window's edge.
    c().updateDisplayName(std::string(300, 'x'));
    w->layout()->activate();
    EXPECT_TRUE(inside.contains(c().titleLabel()->geometry()));
    EXPECT_EQ(c().titleLabel()->text().size(), 8 + 300);

    const QString shots = QStringLiteral(QUILLMAR_BINARY_DIR "/gui-shots");
    QDir().mkpath(shots);
    c().updateDisplayName("Portail partenaire");
    w->grab().save(shots + QStringLiteral("/captcha_settings_window.png"));
    c().refreshState();  // busy: the indicator turns
    w->grab().save(shots + QStringLiteral("/captcha_settings_window_busy.png"));
}

TEST(SecretTextWipe, OverwritesTheWholeSharedBufferAndLeavesLiteralsAlone) {
    QString text = QStringLiteral("secret");
    text.reserve(64);  // now its own heap buffer, with spare room
    text.append(QStringLiteral("-plus"));
    text.chop(5);  // the spare room still holds "-plus"
    const QString alias = text;
    const QChar* storage = alias.constData();
    secureWipe(text);
    EXPECT_TRUE(text.isEmpty());
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(storage[i], QChar(u'\0')) << i;
    }

    QByteArray bytes("secret");
    const QByteArray bytesAlias = bytes;
    secureWipe(bytes);
    EXPECT_EQ(bytesAlias, QByteArray(6, '\0'));

    QString literal = QStringLiteral("littéral");  // read-only storage: writing would crash
    secureWipe(literal);
    EXPECT_TRUE(literal.isEmpty());
}

// --- Through the router, with the real runner and the development control tool -------------

class CaptchaWindowWithControlTool : public testing::ControlToolFixture {
  protected:
    int captchaCommands(const std::string& verb) {
        int count = 0;
        for (const auto& words : testing::receivedCommands(home_.str())) {
            count += words.size() > 2 && words[1] == "captcha" && words[2] == verb;
        }
        return count;
    }

    ScriptedAlertPresenter alerts_;
};

TEST_F(CaptchaWindowWithControlTool, OpenLoadSaveOnStdinAndReuse) {
    RealmWindowRouter router(makeRealmWindowFactory(alerts_));
    router.open(RealmWindowKind::vault, "archives", realms());
    EXPECT_TRUE(router.table(RealmWindowKind::vault).empty());  // not made yet

    router.open(RealmWindowKind::captcha, "archives", realms());
    ASSERT_EQ(router.table(RealmWindowKind::captcha).size(), 1u);
    auto* window = dynamic_cast<CaptchaSettingsWindowController*>(
        router.table(RealmWindowKind::captcha).at("archives").get());
    ASSERT_NE(window, nullptr);
    QSignalSpy handled(window, &CaptchaSettingsWindowController::completionHandled);
    ASSERT_TRUE(handled.wait(20000));
    EXPECT_EQ(window->currentState(),
              (CaptchaRedactedState{"archives", false, std::nullopt, false}));
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Configuration CAPTCHA — Archives"));

    const std::string key = "cle-archives-0123456789";
    window->enableCheckbox()->setChecked(true);
    window->providerPopUp()->setCurrentIndex(1);
    QTest::keyClicks(window->keyField(), QString::fromStdString(key));
    alerts_.queueAnswer(AlertAnswer::primary);
    window->saveButton()->click();
    ASSERT_TRUE(handled.wait(20000));
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0],
              successAlert(QStringLiteral("Configuration CAPTCHA enregistrée avec succès.")));
    EXPECT_FALSE(window->window()->isVisible());

    // The tool keeps a fingerprint of the key it received; the key itself went on stdin only.
    const json::value state = json::parse(control({"dev", "state"}).output);
    const json::value* archives = nullptr;
    for (const json::value& realm : state.at("realms").as_array()) {
        if (realm.at("realm_id") == "archives") {
            archives = &realm;
        }
    }
    ASSERT_NE(archives, nullptr);
    const QByteArray fingerprint =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
            .toHex();
    EXPECT_EQ(archives->at("captcha").at("api_key_sha256"), fingerprint.toStdString().c_str());
    EXPECT_EQ(archives->at("captcha").at("provider"), "2captcha");
    const std::string log = control({"dev", "commands"}).output;
    EXPECT_EQ(log.find(key), std::string::npos);
    bool setHadPipe = false;
    const json::value entries = json::parse(log);
    for (const json::value& entry : entries.as_array()) {
        const json::array& argv = entry.at("argv").as_array();
        if (argv.size() > 2 && argv[1] == "captcha" && argv[2] == "set") {
            setHadPipe = entry.at("stdin") == "pipe";
        }
    }
    EXPECT_TRUE(setHadPipe);

    // The menu entry again: the same window, shown and reloaded.
    router.open(RealmWindowKind::captcha, "archives", realms());
    EXPECT_EQ(router.table(RealmWindowKind::captcha).at("archives").get(), window);
    EXPECT_TRUE(window->window()->isVisible());
    ASSERT_TRUE(handled.wait(20000));
    EXPECT_EQ(captchaCommands("get"), 2);
    EXPECT_EQ(window->keyStatusLabel()->text(), QStringLiteral("Clé configurée"));
    EXPECT_TRUE(window->enableCheckbox()->isChecked());
    EXPECT_EQ(window->providerPopUp()->currentText(), QStringLiteral("2Captcha"));
}

// Windows opened and closed hold no thread, and opening them again holds no more descriptors
// than the first time: the runner's worker exists only while a command runs.
TEST_F(CaptchaWindowWithControlTool, ClosedWindowsHoldNoThread) {
    const auto workers = [] { return testing::threadsNamed(kCaptchaCommandQueueLabel); };
    RealmWindowRouter router(makeRealmWindowFactory(alerts_));
    const std::vector<QuillmarRealm> all = realms();
    ASSERT_GE(all.size(), 5u);
    int descriptors = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (const QuillmarRealm& realm : all) {
            router.open(RealmWindowKind::captcha, realm.realmId, all);
        }
        const int reads = round * static_cast<int>(all.size());
        ASSERT_TRUE(testing::processEventsUntil([&] { return captchaCommands("get") == reads; }));
        for (const auto& [id, window] : router.table(RealmWindowKind::captcha)) {
            auto* captcha = dynamic_cast<CaptchaSettingsWindowController*>(window.get());
            ASSERT_TRUE(testing::processEventsUntil([&] {
                return !captcha->progressIndicator()->isAnimating();
            })) << id;
            captcha->window()->close();
        }
        EXPECT_EQ(router.table(RealmWindowKind::captcha).size(), all.size());  // kept, as designed
        EXPECT_TRUE(testing::processEventsUntil([&] { return workers() == 0; })) << workers();
        if (round == 1) {
            descriptors = testing::openDescriptors();
        } else {
            EXPECT_LE(testing::openDescriptors(), descriptors);
        }
    }
}

}  // namespace
}  // namespace quillmar
