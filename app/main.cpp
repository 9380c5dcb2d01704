// LauncherApp: the launcher's entry point.

#include "app/app_delegate.h"
#include "platform/alert_presenter.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    // The lock comes first: a second instance leaves before it ever talks to the display.
    quillmar::ensureSingleInstance();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar Browser"));
    QApplication::setDesktopFileName(QStringLiteral("quillmar-launcher"));
    // A tray application: no main window, closing any window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    quillmar::MessageBoxAlertPresenter alerts;
    quillmar::AppDelegate delegate(alerts);
    QTimer::singleShot(0, &delegate, &quillmar::AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
