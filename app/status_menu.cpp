#include "app/status_menu.h"

#include "model/unicode_text.h"
#include "platform/qt_text.h"
#include "process/error_sanitizer.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <unordered_map>

namespace quillmar {
namespace {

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

// What a row shows of its realm: when none of it changed, neither does the row.
struct RowView {
    std::string realmId;
    std::string title;
    std::string observedState;
    std::string render;

    explicit RowView(const QuillmarRealm& realm)
        : realmId(realm.realmId),
          title(realm.rowTitle()),
          observedState(realm.observedState),
          render(realm.render) {}
    bool operator==(const RowView&) const = default;
};

}  // namespace

// The entries of a realm's submenu whose state follows the realm.
struct StatusMenu::RealmEntries {
    QAction* start = nullptr;
    QAction* stop = nullptr;
    QAction* windowed = nullptr;
    QAction* background = nullptr;
    QAction* openVisible = nullptr;
    QAction* hide = nullptr;

    void follow(const QuillmarRealm& realm) const {
        const std::string& observed = realm.observedState;
        start->setEnabled(observed == "stopped" || observed == "crashed");
        stop->setEnabled(observed == "running" || observed == "starting");
        windowed->setChecked(realm.render == "windowed");
        background->setChecked(realm.render == "background");
        openVisible->setEnabled(observed == "running");
        hide->setEnabled(observed == "running");
    }
};

struct StatusMenu::Row {
    explicit Row(const QuillmarRealm& shown) : realm(shown), view(shown) {}

    QuillmarRealm realm;
    RowView view;
    // Its menu action is the row itself: deleting the submenu takes the row out of the menu.
    std::unique_ptr<QMenu> submenu;
    std::optional<RealmEntries> entries;  // once filled
};

StatusMenu::StatusMenu(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    menu_->addAction(QStringLiteral("Chargement des realms de Quillmar Browser…"))
        ->setEnabled(false);
    deferredLimit_ = new QTimer(this);
    deferredLimit_->setSingleShot(true);
    deferredLimit_->setInterval(kDeferredLayoutLimitMs);
    connect(deferredLimit_, &QTimer::timeout, this, [this] {
        // Left open that long: show the news rather than a stale menu.
        open_ = false;
        layOutPending();
    });
    menu_->setToolTipsVisible(true);
    // Open and closed are the menu's own window being shown and hidden, which happens only when
    // we draw it; a tray host that draws the exported menu never shows this widget.
    menu_->installEventFilter(this);
}

StatusMenu::~StatusMenu() {
    // The submenus hang off actions of the menu; drop them before it.
    clear();
}

void StatusMenu::setLiteralText(QAction* entry, const std::string& text) const {
    const QString literal = qt(unicode_text::singleLineLiteral(text));
    const QString shown =
        QFontMetrics(menu_->font()).elidedText(literal, Qt::ElideMiddle, maximumEntryWidth());
    entry->setText(withoutMnemonics(shown));
    entry->setToolTip(shown != literal ? literal : QString());  // the whole text, when cut
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            // A shortcut of an entry in a tray menu belongs to no window and never fires: the
            // open menu itself takes Ctrl+Q, as the "Quitter" entry promises.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (QKeySequence(key->keyCombination()) == kQuitKey) {
                menu_->close();
                QTimer::singleShot(0, this, [this] { emit commandChosen(MenuCommand::quit, {}); });
                return true;
            }
            break;
        }
        case QEvent::Show:
            if (watched == menu_.get()) {
                open_ = true;
            }
            break;
        case QEvent::Hide:
            if (watched == menu_.get()) {
                open_ = false;
                // Queued: the entry that closed the menu is still being activated at this point.
                QTimer::singleShot(0, this, [this] { layOutPending(); });
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void StatusMenu::setDeferredLayoutLimitForTesting(int milliseconds) {
    deferredLimit_->setInterval(milliseconds);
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

void StatusMenu::layOut(const Layout& layout) {
    if (const auto* message = std::get_if<std::string>(&layout)) {
        showErrorNow(*message);
    } else {
        showRealmsNow(std::get<std::vector<QuillmarRealm>>(layout));
    }
}

void StatusMenu::clear() {
    rows_.clear();  // each row's submenu takes its row out of the menu
    if (menu_) {
        menu_->clear();
    }
    header_ = nullptr;
    noRealms_ = nullptr;
    separator_ = nullptr;
}

void StatusMenu::showErrorNow(const std::string& message) {
    if (shown_ == Shown::error && shownError_ == message) {
        return;
    }
    clear();
    QAction* line = menu_->addAction(QString());
    setLiteralText(line, "État indisponible : " + sanitizeError(message));
    line->setEnabled(false);
    menu_->addSeparator();
    addQuitEntry();
    shown_ = Shown::error;
    shownError_ = message;
}

void StatusMenu::showRealmsNow(const std::vector<QuillmarRealm>& realms) {
    if (shown_ == Shown::realms && rows_.size() == realms.size() &&
        std::equal(rows_.begin(), rows_.end(), realms.begin(),
                   [](const std::unique_ptr<Row>& row, const QuillmarRealm& realm) {
                       return row->view == RowView(realm);
                   })) {
        return;  // exactly what is shown already
    }
    if (shown_ != Shown::realms) {
        clear();
        header_ = menu_->addAction(QStringLiteral("REALMS (Quillmar Browser)"));
        header_->setEnabled(false);
        separator_ = menu_->addSeparator();
        addQuitEntry();
        shown_ = Shown::realms;
    }

    // Rows are matched by realm id; each id occurs once in a list.
    std::unordered_map<std::string, std::unique_ptr<Row>> previous;
    previous.reserve(rows_.size());
    for (std::unique_ptr<Row>& row : rows_) {
        previous.emplace(row->view.realmId, std::move(row));
    }
    rows_.clear();
    rows_.reserve(realms.size());
    for (const QuillmarRealm& realm : realms) {
        if (const auto it = previous.find(realm.realmId); it != previous.end()) {
            updateRow(*it->second, realm);
            rows_.push_back(std::move(it->second));
            previous.erase(it);
        } else {
            rows_.push_back(makeRow(realm));
        }
    }
    previous.clear();  // realms no longer listed take their rows with them
    putRowsInOrder();

    if (rows_.empty() && noRealms_ == nullptr) {
        noRealms_ = new QAction(QStringLiteral("  (Aucun realm)"), menu_.get());
        noRealms_->setEnabled(false);
        menu_->insertAction(separator_, noRealms_);
    } else if (!rows_.empty() && noRealms_ != nullptr) {
        delete noRealms_;
        noRealms_ = nullptr;
    }
}

std::unique_ptr<StatusMenu::Row> StatusMenu::makeRow(const QuillmarRealm& realm) {
    auto row = std::make_unique<Row>(realm);
    row->submenu = std::make_unique<QMenu>();
    QAction* entry = row->submenu->menuAction();
    setLiteralText(entry, row->view.title);
    entry->setData(qt(realm.realmId));
    // Filled when first shown, by us or for a tray host that reads it.
    connect(row->submenu.get(), &QMenu::aboutToShow, this,
            [this, filled = row.get()] { fillRow(*filled); });
    menu_->insertAction(separator_, entry);
    return row;
}

void StatusMenu::updateRow(Row& row, const QuillmarRealm& realm) {
    const RowView view(realm);
    if (view.title != row.view.title) {
        setLiteralText(row.submenu->menuAction(), view.title);
    }
    row.realm = realm;
    row.view = view;
    if (row.entries) {
        row.entries->follow(realm);
    }
}

void StatusMenu::fillRow(Row& row) {
    if (row.entries) {
        return;
    }
    row.submenu->installEventFilter(this);  // Ctrl+Q
    row.entries = addRealmEntries(*row.submenu, qt(row.realm.realmId));
    row.entries->follow(row.realm);
}

void StatusMenu::putRowsInOrder() {
    // Most refreshes keep the order; only a changed order moves entries.
    const QList<QAction*> actions = menu_->actions();
    auto position = std::find(actions.begin(), actions.end(), header_) + 1;
    bool inOrder = true;
    for (const std::unique_ptr<Row>& row : rows_) {
        if (position == actions.end() || *position != row->submenu->menuAction()) {
            inOrder = false;
            break;
        }
        ++position;
    }
    if (inOrder) {
        return;
    }
    for (const std::unique_ptr<Row>& row : rows_) {
        menu_->insertAction(separator_, row->submenu->menuAction());
    }
}

void StatusMenu::addQuitEntry() {
    QAction* quit = addCommandEntry(*menu_, QStringLiteral("Quitter"), MenuCommand::quit, {});
    quit->setShortcut(kQuitKey);
}

QAction* StatusMenu::addCommandEntry(QMenu& menu, const QString& title, MenuCommand command,
                                     const QString& realmId) {
    QAction* action = menu.addAction(title);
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

StatusMenu::RealmEntries StatusMenu::addRealmEntries(QMenu& menu, const QString& id) {
    RealmEntries entries;
    entries.start = addCommandEntry(menu, QStringLiteral("Démarrer"), MenuCommand::startRealm, id);
    entries.stop = addCommandEntry(menu, QStringLiteral("Arrêter"), MenuCommand::stopRealm, id);
    addCommandEntry(menu, QStringLiteral("Redémarrer"), MenuCommand::restartRealm, id);
    menu.addSeparator();
    entries.windowed =
        addCommandEntry(menu, QStringLiteral("Visible"), MenuCommand::setRenderWindowed, id);
    entries.windowed->setCheckable(true);
    entries.background =
        addCommandEntry(menu, QStringLiteral("Invisible"), MenuCommand::setRenderBackground, id);
    entries.background->setCheckable(true);
    entries.openVisible = addCommandEntry(menu, QStringLiteral("Ouvrir une fenêtre (temporaire)"),
                                          MenuCommand::openVisibleRealm, id);
    entries.hide =
        addCommandEntry(menu, QStringLiteral("Refermer la fenêtre"), MenuCommand::hideRealm, id);
    menu.addSeparator();
    addCommandEntry(menu, QString::fromUtf8(kVaultMenuTitle), MenuCommand::manageVault, id);
    addCommandEntry(menu, QString::fromUtf8(kCaptchaMenuTitle), MenuCommand::configureCaptcha, id);
    menu.addSeparator();
    addCommandEntry(menu, QStringLiteral("Supprimer…"), MenuCommand::removeRealm, id);
    return entries;
}

std::unique_ptr<QMenu> StatusMenu::makeRealmControlMenu(const QuillmarRealm& realm) {
    auto menu = std::make_unique<QMenu>(
        withoutMnemonics(qt(unicode_text::singleLineLiteral(realm.displayName))));
    menu->installEventFilter(this);
    addRealmEntries(*menu, qt(realm.realmId)).follow(realm);
    return menu;
}

}  // namespace quillmar
