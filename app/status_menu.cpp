#include "app/status_menu.h"

#include "model/unicode_text.h"
#include "process/error_sanitizer.h"

#include <QAction>
#include <algorithm>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace quillmar {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

const QKeySequence kQuitKey(Qt::CTRL | Qt::Key_Q);

// A menu reads "&" as the mark of a keyboard mnemonic; a name shows it as written.
QString withoutMnemonics(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The widest an entry of ours may get: about half the screen.
int maximumEntryWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? std::max(200, screen->availableGeometry().width() / 2) : 600;
}

constexpr const char* kVaultMenuTitle = "Gérer les mots de passe…";
constexpr const char* kCaptchaMenuTitle = "Configurer CAPTCHA…";

}  // namespace

StatusMenu::StatusMenu(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    menu_->addAction(QStringLiteral("Chargement des realms de Quillmar Browser…"))
        ->setEnabled(false);
    deferredLimit_ = new QTimer(this);
    deferredLimit_->setSingleShot(true);
    deferredLimit_->setInterval(kDeferredLayoutLimitMs);
    connect(deferredLimit_, &QTimer::timeout, this, [this] {
        // The host never said the menu closed: treat it as closed rather than freeze the menu.
        open_ = false;
        layOutPending();
    });
    // Open and closed are tracked from the show and hide signals, which Qt also emits for a menu
    // that the panel draws itself (StatusNotifierItem), where isVisible() stays false.
    menu_->setToolTipsVisible(true);
    menu_->installEventFilter(this);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { open_ = true; });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        open_ = false;
        // Queued: the entry that closed the menu is still being activated at this point.
        QTimer::singleShot(0, this, [this] { layOutPending(); });
    });
}

void StatusMenu::setLiteralText(QAction* entry, const std::string& text) const {
    const QString literal = qt(unicode_text::singleLineLiteral(text));
    const QString shown = QFontMetrics(menu_->font())
                              .elidedText(literal, Qt::ElideMiddle, maximumEntryWidth());
    entry->setText(withoutMnemonics(shown));
    if (shown != literal) {
        entry->setToolTip(literal);  // the whole text, for whoever needs to read it
    }
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    // A shortcut of an entry in a tray menu belongs to no window and never fires: the open menu
    // itself takes Ctrl+Q, as the "Quitter" entry promises.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == kQuitKey) {
            menu_->close();
            QTimer::singleShot(0, this, [this] { emit commandChosen(MenuCommand::quit, {}); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

StatusMenu::~StatusMenu() {
    // The submenus hang off actions of the menu; drop them before it.
    clear();
}

void StatusMenu::setDeferredLayoutLimitForTesting(int milliseconds) {
    deferredLimit_->setInterval(milliseconds);
}

std::optional<MenuCommand> StatusMenu::commandOf(const QAction* entry) {
    if (entry == nullptr) {
        return std::nullopt;
    }
    const QVariant value = entry->property(kCommandProperty);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return static_cast<MenuCommand>(value.toInt());
}

void StatusMenu::showRealms(const std::vector<QuillmarRealm>& realms) {
    layOutNowOrLater(realms);
}

void StatusMenu::showError(const std::string& message) {
    layOutNowOrLater(message);
}

void StatusMenu::layOutNowOrLater(Layout layout) {
    if (open_) {
        const bool wasPending = pending_.has_value();
        pending_ = std::move(layout);
        if (!wasPending) {
            deferredLimit_->start();
        }
        return;
    }
    layOut(layout);
}

void StatusMenu::layOutPending() {
    if (!pending_ || open_) {
        return;
    }
    deferredLimit_->stop();
    const Layout layout = std::move(*pending_);
    pending_.reset();
    layOut(layout);
}

void StatusMenu::clear() {
    if (menu_) {
        menu_->clear();
    }
    submenus_.clear();
}

void StatusMenu::layOut(const Layout& layout) {
    clear();
    if (const auto* message = std::get_if<std::string>(&layout)) {
        QAction* line = menu_->addAction(QString());
        setLiteralText(line, "État indisponible : " + sanitizeError(*message));
        line->setEnabled(false);
    } else {
        const auto& realms = std::get<std::vector<QuillmarRealm>>(layout);
        menu_->addAction(QStringLiteral("REALMS (Quillmar Browser)"))->setEnabled(false);
        if (realms.empty()) {
            menu_->addAction(QStringLiteral("  (Aucun realm)"))->setEnabled(false);
        }
        for (const QuillmarRealm& realm : realms) {
            std::unique_ptr<QMenu> submenu = makeRealmControlMenu(realm);
            QAction* row = menu_->addMenu(submenu.get());
            setLiteralText(row, realm.rowTitle());
            row->setData(qt(realm.realmId));
            submenus_.push_back(std::move(submenu));
        }
    }
    menu_->addSeparator();
    addQuitEntry();
}

void StatusMenu::addQuitEntry() {
    QAction* quit = addCommandEntry(*menu_, QStringLiteral("Quitter"), MenuCommand::quit, {});
    quit->setShortcut(kQuitKey);
}

QAction* StatusMenu::addCommandEntry(QMenu& menu, const QString& title, MenuCommand command,
                                     const QString& realmId) {
    QAction* action = menu.addAction(title);
    action->setProperty(kActionProperty,
                        QString::fromLatin1(menuCommandSelector(command).data(),
                                            static_cast<int>(menuCommandSelector(command).size())));
    action->setProperty(kCommandProperty, static_cast<int>(command));
    if (!realmId.isNull()) {
        action->setData(realmId);
    }
    connect(action, &QAction::triggered, this, [this, command, realmId] {
        QTimer::singleShot(0, this, [this, command, realmId] {
            emit commandChosen(command, realmId.isNull() ? QString() : realmId);
        });
    });
    return action;
}

std::unique_ptr<QMenu> StatusMenu::makeRealmControlMenu(const QuillmarRealm& realm) {
    auto menu = std::make_unique<QMenu>(
        withoutMnemonics(qt(unicode_text::singleLineLiteral(realm.displayName))));
    menu->installEventFilter(this);
    const QString id = qt(realm.realmId);
    const std::string& observed = realm.observedState;

    addCommandEntry(*menu, QStringLiteral("Démarrer"), MenuCommand::startRealm, id)
        ->setEnabled(observed == "stopped" || observed == "crashed");
    addCommandEntry(*menu, QStringLiteral("Arrêter"), MenuCommand::stopRealm, id)
        ->setEnabled(observed == "running" || observed == "starting");
    addCommandEntry(*menu, QStringLiteral("Redémarrer"), MenuCommand::restartRealm, id);
    menu->addSeparator();
    QAction* windowed =
        addCommandEntry(*menu, QStringLiteral("Visible"), MenuCommand::setRenderWindowed, id);
    windowed->setCheckable(true);
    windowed->setChecked(realm.render == "windowed");
    QAction* background =
        addCommandEntry(*menu, QStringLiteral("Invisible"), MenuCommand::setRenderBackground, id);
    background->setCheckable(true);
    background->setChecked(realm.render == "background");
    addCommandEntry(*menu, QStringLiteral("Ouvrir une fenêtre (temporaire)"),
                    MenuCommand::openVisibleRealm, id)
        ->setEnabled(observed == "running");
    addCommandEntry(*menu, QStringLiteral("Refermer la fenêtre"), MenuCommand::hideRealm, id)
        ->setEnabled(observed == "running");
    menu->addSeparator();
    addCommandEntry(*menu, QString::fromUtf8(kVaultMenuTitle), MenuCommand::manageVault, id);
    addCommandEntry(*menu, QString::fromUtf8(kCaptchaMenuTitle), MenuCommand::configureCaptcha,
                    id);
    menu->addSeparator();
    addCommandEntry(*menu, QStringLiteral("Supprimer…"), MenuCommand::removeRealm, id);
    return menu;
}

}  // namespace quillmar
