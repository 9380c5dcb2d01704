#include "captcha/captcha_settings_window.h"

#include "platform/window_teardown.h"

#include "platform/eliding_label.h"

#include "captcha/busy_indicator.h"
#include "captcha/captcha_command_runner.h"
#include "captcha/secret_text_wipe.h"
#include "model/unicode_text.h"
#include "platform/alert_presenter.h"
#include "process/secret_bytes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace quillmar {
namespace {

constexpr int kWindowWidth = 460;
constexpr int kWindowHeight = 320;
constexpr int kMargin = 20;
constexpr int kFieldLabelWidth = 90;
constexpr double kReadTimeoutSeconds = 15.0;

const QString kProviders[] = {QStringLiteral("CapSolver"), QStringLiteral("2Captcha")};

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "[*]" in a window title stands for the modified mark; a name that contains it is shown as
// written.
QString literalWindowTitle(QString title) {
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// The reference layout speaks of a 14-point title and 11-point notes next to a 13-point body
// text; the same proportions are kept against the desktop's own font size.
QFont scaledFont(const QFont& base, double factor, bool bold) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(qRound(base.pixelSize() * factor));
    }
    font.setBold(bold);
    return font;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // names come from the control tool, never markup
    return label;
}

// The typed key without white space or line breaks at either end, always in a buffer of its own:
// trimmed() may hand back the buffer it was given, and this copy is wiped once used.
QString trimmedCopy(const QString& key) {
    qsizetype begin = 0;
    qsizetype end = key.size();
    while (begin < end && key.at(begin).isSpace()) {
        ++begin;
    }
    while (end > begin && key.at(end - 1).isSpace()) {
        --end;
    }
    return QString(key.constData() + begin, end - begin);
}

}  // namespace

CaptchaSettingsWindowController::CaptchaSettingsWindowController(
    std::string realmId, std::string realmCreatedAt, std::string displayName,
    ExecPaths commandPaths, AlertPresenter& alerts,
    std::shared_ptr<CaptchaCommandRunning> commandRunner, FeedbackHandler feedbackHandler)
    : realmId_(std::move(realmId)),
      realmCreatedAt_(std::move(realmCreatedAt)),
      displayName_(std::move(displayName)),
      commandPaths_(std::move(commandPaths)),
      alerts_(alerts),
      commandRunner_(commandRunner ? std::move(commandRunner)
                                   : std::make_shared<CaptchaProcessCommandRunner>()),
      feedbackHandler_(std::move(feedbackHandler)) {
    buildWindow();
}

CaptchaSettingsWindowController::~CaptchaSettingsWindowController() {
    clearKeyField();
    releaseWindow(window_, this, modalDepth_ > 0);
}

void CaptchaSettingsWindowController::buildWindow() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint |
                                                     Qt::WindowMinimizeButtonHint);
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("captchaSettingsWindow"));
    w->installEventFilter(this);

    titleLabel_ = new ElidingLabel(w);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(scaledFont(w->font(), 14.0 / 13.0, true));

    enableCheckbox_ =
        new QCheckBox(QStringLiteral("Activer la résolution automatique des CAPTCHAs"), w);
    connect(enableCheckbox_, &QCheckBox::clicked, this, [this] { enableCheckboxChanged(); });

    providerLabel_ = plainLabel(QStringLiteral("Fournisseur :"), w);
    providerPopUp_ = new QComboBox(w);
    for (const QString& provider : kProviders) {
        providerPopUp_->addItem(provider);
    }

    keyLabel_ = plainLabel(QStringLiteral("Clé API :"), w);
    keyField_ = new QLineEdit(w);
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(QStringLiteral("Saisir la clé API"));
    // Dragging the dots out would hand the key to another application.
    keyField_->setDragEnabled(false);
    keyField_->setContextMenuPolicy(Qt::NoContextMenu);
    wipeLineEdit(*keyField_);  // starts with a roomy buffer of its own

    const QFont smallFont = scaledFont(w->font(), 11.0 / 13.0, false);
    keyStatusLabel_ = plainLabel(QStringLiteral("Aucune clé configurée"), w);
    keyStatusLabel_->setFont(smallFont);
    keyStatusLabel_->setForegroundRole(QPalette::PlaceholderText);
    removeKeyButton_ = new QPushButton(QStringLiteral("Supprimer la clé…"), w);
    removeKeyButton_->setEnabled(false);
    removeKeyButton_->setAutoDefault(false);
    connect(removeKeyButton_, &QPushButton::clicked, this, [this] { removeKeyClicked(); });

    progressIndicator_ = new BusyIndicator(w);
    statusLabel_ = new ElidingLabel(w);
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setFont(smallFont);
    QPalette red = statusLabel_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    statusLabel_->setPalette(red);
    cancelButton_ = new QPushButton(QStringLiteral("Annuler"), w);
    cancelButton_->setAutoDefault(false);
    cancelButton_->setMinimumWidth(90);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelClicked(); });
    saveButton_ = new QPushButton(QStringLiteral("Enregistrer"), w);
    saveButton_->setMinimumWidth(100);
    saveButton_->setDefault(true);
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveClicked(); });
    // Return saves from anywhere in the window, as the default button of a dialog would; a plain
    // window has no default button of its own.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), w);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (saveButton_->isEnabled()) {
                saveButton_->click();
            }
        });
    }

    // Field labels are 90 wide, or as wide as the desktop's font needs; both the same, so the
    // pop-up, the key field and the key status line up.
    const int labelWidth = std::max(
        {kFieldLabelWidth, providerLabel_->sizeHint().width(), keyLabel_->sizeHint().width()});
    providerLabel_->setFixedWidth(labelWidth);
    keyLabel_->setFixedWidth(labelWidth);

    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);
    column->addWidget(titleLabel_);
    column->addSpacing(16);
    column->addWidget(enableCheckbox_);
    column->addSpacing(14);

    auto* providerRow = new QHBoxLayout;
    providerRow->setSpacing(0);
    providerRow->addWidget(providerLabel_);
    providerRow->addSpacing(8);
    providerRow->addWidget(providerPopUp_, 1);
    column->addLayout(providerRow);
    column->addSpacing(16);

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(0);
    keyRow->addWidget(keyLabel_);
    keyRow->addSpacing(8);
    keyRow->addWidget(keyField_, 1);
    column->addLayout(keyRow);
    column->addSpacing(6);

    auto* keyStatusRow = new QHBoxLayout;
    keyStatusRow->setSpacing(0);
    keyStatusRow->addSpacing(labelWidth + 8);  // under the key field's leading edge
    keyStatusRow->addWidget(keyStatusLabel_, 1);
    keyStatusRow->addSpacing(8);
    keyStatusRow->addWidget(removeKeyButton_);
    column->addLayout(keyStatusRow);
    column->addStretch(1);

    auto* bottomRow = new QHBoxLayout;
    bottomRow->setSpacing(0);
    bottomRow->addWidget(progressIndicator_);
    bottomRow->addSpacing(8);
    bottomRow->addWidget(statusLabel_, 1);
    bottomRow->addSpacing(8);
    bottomRow->addWidget(cancelButton_);
    bottomRow->addSpacing(12);
    bottomRow->addWidget(saveButton_);
    column->addLayout(bottomRow);

    applyTitles();
    // Not resizable; larger only when the desktop's fonts need more room than the reference size.
    w->setFixedSize(QSize(kWindowWidth, kWindowHeight).expandedTo(column->minimumSize()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
}

void CaptchaSettingsWindowController::applyTitles() {
    window_->setWindowTitle(
        literalWindowTitle(QStringLiteral("Configuration CAPTCHA — ") + qt(displayName_)));
    titleLabel_->setText(QStringLiteral("Realm : ") + qt(displayName_));
}

bool CaptchaSettingsWindowController::isBound(const std::string& createdAt) const {
    return !isInvalidated_ && unicode_text::canonicallyEqual(realmCreatedAt_, createdAt);
}

void CaptchaSettingsWindowController::updateDisplayName(const std::string& displayName) {
    displayName_ = displayName;
    applyTitles();
}

void CaptchaSettingsWindowController::showAndRefresh() {
    if (isInvalidated_) {
        return;
    }
    QWidget* w = window_.get();
    // Opened from the tray menu: the launcher has no active window, and on X11 a window shown
    // without asking for activation stays behind the one the user was in.
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
    // Typing goes to the key field, the window's only text field, as soon as it opens.
    keyField_->setFocus(Qt::ActiveWindowFocusReason);
    refreshState();
}

void CaptchaSettingsWindowController::invalidateRealm() {
    isInvalidated_ = true;
    ++operationFence_;
    window_->close();
    clearKeyField();  // a window that was never shown gets no close event to do it
}

QString CaptchaSettingsWindowController::selectedProvider() const {
    const int index = providerPopUp_->currentIndex();
    return index < 0 ? kProviders[0] : providerPopUp_->itemText(index);
}

bool CaptchaSettingsWindowController::mutationControlsAreDisabled() const {
    return !saveButton_->isEnabled() && !removeKeyButton_->isEnabled();
}

bool CaptchaSettingsWindowController::submittedSecretIsCleared() const {
    return keyField_->text().isEmpty();
}

void CaptchaSettingsWindowController::enterBusy() {
    progressIndicator_->start();
    saveButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    removeKeyButton_->setEnabled(false);
}

void CaptchaSettingsWindowController::setBusy(bool busy) {
    if (busy) {
        enterBusy();
        return;
    }
    progressIndicator_->stop();
    saveButton_->setEnabled(true);
    cancelButton_->setEnabled(true);
    removeKeyButton_->setEnabled(currentState_.has_value() && currentState_->apiKeySet);
}

void CaptchaSettingsWindowController::refreshState() {
    if (isInvalidated_ || isSaving_) {
        return;
    }
    const std::int64_t generation = ++operationFence_;
    enterBusy();
    std::vector<std::string> words =
        CaptchaGUIContract::captchaGetArguments(realmId_, realmCreatedAt_);
    if (words.empty()) {
        // A realm the contract refuses is never handed to the tool.
        finishRead(generation, CaptchaCommandResult{});
        return;
    }
    CaptchaCommandRequest request;
    request.executablePath = commandPaths_.nodePath;
    request.arguments.reserve(words.size() + 1);
    request.arguments.push_back(commandPaths_.controlPath);
    std::move(words.begin(), words.end(), std::back_inserter(request.arguments));
    request.completionPolicy = CaptchaCommandCompletionPolicy::boundedRead(kReadTimeoutSeconds);
    commandRunner_->run(std::move(request),
                        onMainThread([generation](CaptchaSettingsWindowController& self,
                                                  const CaptchaCommandResult& result) {
                            self.finishRead(generation, result);
                        }));
}

void CaptchaSettingsWindowController::finishRead(std::int64_t generation,
                                                 const CaptchaCommandResult& result) {
    if (isInvalidated_ || operationFence_ != generation) {
        emit completionHandled(false);
        return;
    }
    setBusy(false);
    std::optional<CaptchaRedactedState> state;
    if (result.status == 0) {
        state = CaptchaGUIContract::parseCaptchaRedactedState(result.output);
    }
    if (state && unicode_text::canonicallyEqual(state->realmId, realmId_)) {
        applyState(*state);
        statusLabel_->clear();
    } else {
        statusLabel_->setText(QStringLiteral("Erreur de chargement"));
    }
    emit completionHandled(true);
}

void CaptchaSettingsWindowController::applyState(const CaptchaRedactedState& state) {
    currentState_ = state;
    enableCheckbox_->setChecked(state.enabled);
    // Only the exact spelling the tool stores selects the second provider.
    providerPopUp_->setCurrentIndex(state.provider == "2captcha" ? 1 : 0);
    clearKeyField();
    if (state.apiKeySet) {
        keyStatusLabel_->setText(QStringLiteral("Clé configurée"));
        keyField_->setPlaceholderText(QStringLiteral("Laisser vide pour conserver la clé"));
        removeKeyButton_->setEnabled(!isSaving_);
    } else {
        keyStatusLabel_->setText(QStringLiteral("Aucune clé configurée"));
        keyField_->setPlaceholderText(QStringLiteral("Saisir la clé API"));
        removeKeyButton_->setEnabled(false);
    }
}

void CaptchaSettingsWindowController::saveClicked() {
    const QPointer<CaptchaSettingsWindowController> guard(this);
    QString key = keyField_->text();
    submitCaptchaSave(enableCheckbox_->isChecked(), selectedProvider(), key);
    if (guard && keyField_->text().constData() == key.constData()) {
        // Refused: the field still shows this very buffer, and wipes it on its own way out.
        key = QString();
        return;
    }
    // Sent (or the controller went away while reporting): this last copy goes too.
    secureWipe(key);
}

bool CaptchaSettingsWindowController::submitCaptchaSave(bool enabled, const QString& provider,
                                                        const QString& enteredKey) {
    if (isSaving_ || isInvalidated_) {
        return false;
    }
    putIntoKeyField(enteredKey);
    QString trimmed = trimmedCopy(enteredKey);
    if (enabled && trimmed.isEmpty() && !(currentState_ && currentState_->apiKeySet)) {
        report(CaptchaSettingsFeedbackKind::error,
               QStringLiteral("Une clé API est requise pour activer le solveur CAPTCHA."));
        return false;
    }
    QByteArray keyBytes = trimmed.toUtf8();
    secureWipe(trimmed);
    const QByteArray providerBytes = provider.toUtf8();
    std::optional<std::string_view> apiKey;
    if (!keyBytes.isEmpty()) {  // an empty key keeps the stored one
        apiKey = std::string_view(keyBytes.constData(), static_cast<std::size_t>(keyBytes.size()));
    }
    std::optional<SecretBytes> payload = CaptchaGUIContract::makeCaptchaMutationPayload(
        enabled,
        std::string_view(providerBytes.constData(), static_cast<std::size_t>(providerBytes.size())),
        apiKey, false);
    apiKey.reset();
    secureWipe(keyBytes);
    if (!payload) {
        report(CaptchaSettingsFeedbackKind::error,
               QStringLiteral("La demande de configuration CAPTCHA est invalide."));
        return false;
    }
    clearKeyField();
    beginMutation(std::move(*payload),
                  Mutation{QStringLiteral("La configuration CAPTCHA n’a pas abouti."),
                           QStringLiteral("Configuration CAPTCHA enregistrée avec succès."), true});
    return true;
}

void CaptchaSettingsWindowController::removeKeyClicked() {
    if (isSaving_ || isInvalidated_) {
        return;
    }
    std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::warning,
         QStringLiteral("Supprimer la clé API CAPTCHA ?"),
         QStringLiteral(
             "Cette action supprimera définitivement la clé API stockée pour le realm « ") +
             qt(displayName_) + QStringLiteral(" » et désactivera le solveur commercial."),
         {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}});
    if (answer != AlertAnswer::primary) {
        return;  // declined, or the controller is gone
    }
    submitKeyRemoval(selectedProvider());
}

bool CaptchaSettingsWindowController::submitKeyRemoval(const QString& provider) {
    if (isSaving_ || isInvalidated_) {
        return false;
    }
    const QByteArray providerBytes = provider.toUtf8();
    std::optional<SecretBytes> payload = CaptchaGUIContract::makeCaptchaMutationPayload(
        false,
        std::string_view(providerBytes.constData(), static_cast<std::size_t>(providerBytes.size())),
        std::nullopt, true);
    if (!payload) {
        report(CaptchaSettingsFeedbackKind::error,
               QStringLiteral("La demande de suppression de la clé CAPTCHA est invalide."));
        return false;
    }
    clearKeyField();
    beginMutation(std::move(*payload),
                  Mutation{QStringLiteral("La suppression de la clé CAPTCHA n’a pas abouti."),
                           QStringLiteral("Clé API CAPTCHA supprimée avec succès."), false});
    return true;
}

void CaptchaSettingsWindowController::beginMutation(SecretBytes payload, Mutation mutation) {
    const std::int64_t generation = ++operationFence_;
    isSaving_ = true;
    enterBusy();
    std::vector<std::string> words =
        CaptchaGUIContract::captchaSetArguments(realmId_, realmCreatedAt_);
    if (words.empty()) {
        payload.zero();
        finishMutation(generation, CaptchaCommandResult{}, mutation);
        return;
    }
    CaptchaCommandRequest request;
    request.executablePath = commandPaths_.nodePath;
    request.arguments.reserve(words.size() + 1);
    request.arguments.push_back(commandPaths_.controlPath);
    std::move(words.begin(), words.end(), std::back_inserter(request.arguments));
    request.standardInput = std::move(payload);
    request.completionPolicy = CaptchaCommandCompletionPolicy::authoritativeMutation();
    commandRunner_->run(std::move(request),
                        onMainThread([generation, mutation = std::move(mutation)](
                                         CaptchaSettingsWindowController& self,
                                         const CaptchaCommandResult& result) {
                            self.finishMutation(generation, result, mutation);
                        }));
}

void CaptchaSettingsWindowController::finishMutation(std::int64_t generation,
                                                     const CaptchaCommandResult& result,
                                                     const Mutation& mutation) {
    if (operationFence_ != generation || isInvalidated_) {
        emit completionHandled(false);
        return;
    }
    std::optional<CaptchaMutationOutcome> outcome =
        CaptchaGUIContract::parseCaptchaMutationOutcome(result.output);
    if (outcome && !unicode_text::canonicallyEqual(outcome->state.realmId, realmId_)) {
        outcome.reset();  // about another realm: nothing of it is shown
    }
    const bool succeeded = outcome && result.status == 0 && !outcome->partialFailure;
    // Stored although the realm did not restart: the new state is what the realm has now.
    const bool storedOnly = outcome &&
                            result.status == CaptchaGUIContract::partialMutationExitStatus &&
                            outcome->partialFailure == CaptchaMutationPartialFailure::restartFailed;
    if (succeeded || storedOnly) {
        applyState(outcome->state);
    }
    clearKeyField();
    isSaving_ = false;
    setBusy(false);

    bool alive = true;
    if (succeeded) {
        alive = report(CaptchaSettingsFeedbackKind::success, mutation.successMessage);
        if (alive && mutation.closeOnSuccess) {
            window_->close();
        }
    } else if (storedOnly) {
        alive = report(
            CaptchaSettingsFeedbackKind::error,
            QStringLiteral(
                "Configuration CAPTCHA enregistrée, mais le redémarrage du realm a échoué."));
    } else {
        alive = report(CaptchaSettingsFeedbackKind::error, mutation.failureMessage);
    }
    if (alive) {
        emit completionHandled(true);
    }
}

bool CaptchaSettingsWindowController::report(CaptchaSettingsFeedbackKind kind,
                                             const QString& message) {
    if (feedbackHandler_) {
        const QPointer<CaptchaSettingsWindowController> guard(this);
        ++modalDepth_;
        feedbackHandler_(CaptchaSettingsFeedback{kind, message});
        if (!guard) {
            return false;
        }
        --modalDepth_;
        return true;
    }
    return presentModal(kind == CaptchaSettingsFeedbackKind::success ? successAlert(message)
                                                                     : errorAlert(message))
        .has_value();
}

std::optional<AlertAnswer> CaptchaSettingsWindowController::presentModal(
    const AlertRequest& request) {
    // The alert runs an event loop of its own, in which a refresh may retire this controller.
    const QPointer<CaptchaSettingsWindowController> guard(this);
    ++modalDepth_;
    const AlertAnswer answer = alerts_.present(request);
    if (!guard) {
        return std::nullopt;
    }
    --modalDepth_;
    return answer;
}

void CaptchaSettingsWindowController::enableCheckboxChanged() {
    statusLabel_->clear();
}

void CaptchaSettingsWindowController::cancelClicked() {
    clearKeyField();
    window_->close();
}

void CaptchaSettingsWindowController::windowWillClose() {
    clearKeyField();
}

bool CaptchaSettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) {
        windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

void CaptchaSettingsWindowController::clearKeyField() {
    if (keyField_ != nullptr) {
        wipeLineEdit(*keyField_);
    }
}

void CaptchaSettingsWindowController::putIntoKeyField(const QString& key) {
    const QString current = keyField_->text();
    if (current.constData() == key.constData() && current.size() == key.size()) {
        return;  // already the field's own text (the save button's way in)
    }
    clearKeyField();
    keyField_->insert(key);
}

std::function<void(CaptchaCommandResult)> CaptchaSettingsWindowController::onMainThread(
    std::function<void(CaptchaSettingsWindowController&, const CaptchaCommandResult&)> step) {
    // The runner is kept alive until the completion has run: a write whose window is retired
    // meanwhile still ends on its own terms instead of being cut short, and the main thread never
    // waits for the runner's worker to wind down. Only the main thread looks at the weak pointer.
    return [weak = QPointer<CaptchaSettingsWindowController>(this), keepAlive = commandRunner_,
            step = std::move(step)](CaptchaCommandResult result) mutable {
        auto deliver = [weak, step = std::move(step), result = std::move(result)] {
            if (weak) {
                step(*weak, result);
            }
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            deliver();
        } else {
            // The application object outlives every controller, so it can carry the call.
            QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
        }
    };
}

}  // namespace quillmar
