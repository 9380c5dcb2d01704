// The real message box, driven from inside its own modal loop.

#include "platform/alert_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace quillmar {
namespace {

// Runs `inspect` on the alert once it is up, then clicks its button number `button`.
AlertAnswer presentAndAnswer(const AlertRequest& request, int button,
                             const std::function<void(QMessageBox&)>& inspect = {}) {
    MessageBoxAlertPresenter presenter;
    std::function<void()> poll;
    poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            QTimer::singleShot(10, poll);
            return;
        }
        if (inspect) {
            inspect(*box);
        }
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == request.buttons.value(button)) {
                candidate->click();
            }
        }
    };
    QTimer::singleShot(0, poll);
    return presenter.present(request);
}

TEST(MessageBoxAlertPresenter, AnswersAreTyped) {
    const AlertRequest request{AlertStyle::critical, "Supprimer le realm 'x' ?", "Texte",
                               {"Supprimer", "Annuler"}};
    EXPECT_EQ(presentAndAnswer(request, 0), AlertAnswer::primary);
    EXPECT_EQ(presentAndAnswer(request, 1), AlertAnswer::secondary);
}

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

}  // namespace
}  // namespace quillmar
