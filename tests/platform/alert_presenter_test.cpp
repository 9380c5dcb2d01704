// The real message box, driven from inside its own modal loop.

#include "platform/alert_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// Runs `inspect` on the alert once it is up, then clicks its button number `button`.
AlertAnswer presentAndAnswer(const AlertRequest& request, int button,
                             const std::function<void(QMessageBox&)>& inspect = {}) {
    // present runs the box's own modal loop and returns only once the box is answered, so the
    // queued poll fires inside that loop.
    MessageBoxAlertPresenter presenter;
    std::function<void()> poll;
    // Captures itself and the locals by reference, which is sound because present blocks this
    // frame until the box is answered.
    poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The first timer can fire before present has shown the box, so it retries every 10 ms.
        if (box == nullptr || !box->isVisible()) {
            QTimer::singleShot(10, poll);
            return;
        }
        if (inspect) {
            inspect(*box);
        }
        for (QAbstractButton* candidate : box->buttons()) {
            // QList::value yields an empty string for an index outside the list, so no button
            // matches; index 0 is answered as primary and 1 as secondary.
            if (candidate->text() == request.buttons.value(button)) {
                candidate->click();
            }
        }
    };
    // Must be queued before present, which does not return until a button is clicked.
    QTimer::singleShot(0, poll);
    return presenter.present(request);
}

TEST(MessageBoxAlertPresenter, AnswersAreTyped) {
    const AlertRequest request{AlertStyle::critical, "Supprimer le realm 'x' ?", "Texte",
                               {"Supprimer", "Annuler"}};
    EXPECT_EQ(presentAndAnswer(request, 0), AlertAnswer::primary);
    EXPECT_EQ(presentAndAnswer(request, 1), AlertAnswer::secondary);
}

// 170 lines and one unbreakable 300-character token; the box must still fit the available screen
// area so its buttons can be reached.
TEST(MessageBoxAlertPresenter, LongTextScrollsAndTheButtonsStayOnScreen) {
    QString text;
    for (int i = 0; i < 170; ++i) {
        text += QStringLiteral("ligne %1\n").arg(i);
    }
    text += QString(300, QLatin1Char('x'));  // one long unbroken token
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QSize shown;
    EXPECT_EQ(presentAndAnswer(errorAlert(text), 0,
                               [&](QMessageBox& box) { shown = box.size(); }),
              AlertAnswer::primary);
    EXPECT_LE(shown.height(), screen.height());
    EXPECT_LE(shown.width(), screen.width());
}

// The visible message boxes, in no particular order.
std::vector<QMessageBox*> visibleBoxes() {
    // Only top-level widgets are searched, which is where the presenter's boxes appear.
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Clicks every button whose text matches; none if there is no match.
void click(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) {
            button->click();
        }
    }
}

// Runs `step` once a message box is up (polling, so the alert's own loop runs it).
void whenABoxIsUp(std::function<void(QMessageBox&)> step) {
    // The shared pointer lets the lambda hold itself across timers after this function returns;
    // clearing it once the step has run ends the self-reference.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, step = std::move(step)] {
        const std::vector<QMessageBox*> boxes = visibleBoxes();
        if (boxes.empty()) {
            QTimer::singleShot(10, *poll);
            return;
        }
        // With several boxes up, whichever comes first in the list is used.
        step(*boxes.front());
        *poll = nullptr;  // ends the cycle
    };
    QTimer::singleShot(0, *poll);
}

class OwnedAlerts : public ::testing::Test {
  protected:
    // Two separate windows at different places; waiting until the CAPTCHA window is exposed
    // ensures it has a window handle that an alert can attach to.
    void SetUp() override {
        for (QWidget* w : {&vault_, &captcha_}) {
            w->resize(500, 400);
        }
        vault_.setWindowTitle(QStringLiteral("Coffre — Archives"));
        captcha_.setWindowTitle(QStringLiteral("Configuration CAPTCHA — Archives"));
        vault_.move(40, 40);
        captcha_.move(400, 100);
        vault_.show();
        captcha_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&captcha_));
    }

    MessageBoxAlertPresenter presenter_;
    QWidget vault_;
    QWidget captcha_;
};

// With a visible owner the box takes the owner's title, is modal to that window only, names its
// window as transient parent, and is centred within its frame.
TEST_F(OwnedAlerts, AnAlertIsItsWindowsModalOverItAndTitledLikeIt) {
    struct Seen {
        QString title;
        Qt::WindowModality modality = Qt::NonModal;
        QWindow* transientParent = nullptr;
        QPoint centre;
    } seen;
    whenABoxIsUp([&](QMessageBox& box) {
        seen = {box.windowTitle(), box.windowModality(), box.windowHandle()->transientParent(),
                box.frameGeometry().center()};
        click(box, QStringLiteral("OK"));
    });
    EXPECT_EQ(presenter_.present(successAlert(QStringLiteral("Enregistré.")), &captcha_),
              AlertAnswer::primary);
    EXPECT_EQ(seen.title, QStringLiteral("Configuration CAPTCHA — Archives"));
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.transientParent, captcha_.windowHandle());
    EXPECT_TRUE(captcha_.frameGeometry().contains(seen.centre));

    // A window that has been closed meanwhile: the whole application's, still titled like it.
    captcha_.hide();
    // Once the owner is hidden the box falls back to application-wide modality but keeps the
    // owner's title.
    whenABoxIsUp([&](QMessageBox& box) {
        seen = {box.windowTitle(), box.windowModality(), nullptr, {}};
        click(box, QStringLiteral("OK"));
    });
    presenter_.present(successAlert(QStringLiteral("Enregistré.")), &captcha_);
    EXPECT_EQ(seen.title, QStringLiteral("Configuration CAPTCHA — Archives"));
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

// Polls until `ready` holds, then runs `step` (in whichever event loop is turning).
void whenReady(std::function<bool()> ready, std::function<void()> step) {
    // The same self-holding timer pattern as whenABoxIsUp, with any condition in place of a
    // visible box.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, ready = std::move(ready), step = std::move(step)] {
        if (!ready()) {
            QTimer::singleShot(10, *poll);
            return;
        }
        step();
        *poll = nullptr;
    };
    QTimer::singleShot(0, *poll);
}

// An alert of one window that comes while another window's dialog is up waits for it to be
// answered; a second one from the same window meanwhile is not asked at all.
TEST_F(OwnedAlerts, AnAlertWaitsWhileAnotherWindowsDialogIsUp) {
    std::vector<std::string> events;
    // Both start at values the test expects not to see, so an answer that is never written fails.
    AlertAnswer captchaAnswer = AlertAnswer::dismissed;
    AlertAnswer repeatedAnswer = AlertAnswer::primary;
    QMessageBox* vaultBox = nullptr;
    // The first box up is the vault question presented below.
    whenABoxIsUp([&](QMessageBox& box) {
        vaultBox = &box;
        events.push_back("vault dialog up");
        // The CAPTCHA window's save ends while the vault's question is up.
        QTimer::singleShot(0, [&] {
            // Fires while the CAPTCHA alert is waiting, which is why only the vault box is
            // counted; clicking Annuler then lets the waiting alert go up.
            QTimer::singleShot(50, [&] {
                events.push_back(std::to_string(visibleBoxes().size()) + " box while waiting");
                // A double click: the window's second request is dropped at once.
                repeatedAnswer =
                    presenter_.present(errorAlert(QStringLiteral("Encore")), &captcha_);
                click(*vaultBox, QStringLiteral("Annuler"));
            });
            // Ready once the vault box has gone and a different box is the only one up.
            whenReady(
                [&] {
                    const std::vector<QMessageBox*> boxes = visibleBoxes();
                    return boxes.size() == 1 && boxes.front() != vaultBox;
                },
                [&] {
                    QMessageBox& alert = *visibleBoxes().front();
                    events.push_back("captcha alert up, titled " +
                                     alert.windowTitle().toStdString());
                    click(alert, QStringLiteral("OK"));
                });
            // Blocks until the CAPTCHA alert has been shown and answered, so the events stay in
            // order.
            captchaAnswer =
                presenter_.present(successAlert(QStringLiteral("Enregistré.")), &captcha_);
            events.push_back("captcha alert answered");
        });
    });
    const AlertRequest vaultQuestion{AlertStyle::warning,
                                     QStringLiteral("Supprimer « x » ?"),
                                     QStringLiteral("…"),
                                     {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}};
    // The vault question is closed by Annuler, its second button.
    EXPECT_EQ(presenter_.present(vaultQuestion, &vault_), AlertAnswer::secondary);
    EXPECT_EQ(captchaAnswer, AlertAnswer::primary);
    EXPECT_EQ(repeatedAnswer, AlertAnswer::dismissed);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "vault dialog up",
                          "1 box while waiting",
                          "captcha alert up, titled Configuration CAPTCHA — Archives",
                          "captcha alert answered",
                      }));
    // Once every alert is answered, nothing is still presenting.
    EXPECT_FALSE(presenter_.isPresenting());
}

}  // namespace
}  // namespace quillmar
