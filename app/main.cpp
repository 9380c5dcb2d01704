// LauncherApp: the launcher's entry point.

#include "app/app_delegate.h"
#include "platform/alert_presenter.h"
#include "platform/link_forwarding.h"
#include "platform/single_instance.h"
#include "process/secure_wipe.h"

#include <QApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstring>

int main(int argc, char** argv) {
    // The lock comes first: a second instance hands its links to the running one and leaves
    // before it ever talks to the display.
    std::vector<std::string> links = quillmar::takeLinksFromArguments(argc, argv);
    quillmar::ensureSingleInstance(links);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar Browser"));
    QApplication::setDesktopFileName(QStringLiteral("quillmar-launcher"));
    // A tray application: no main window, closing any window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Pool threads spend their time waiting on control-tool children, not computing: one per
    // core would let two slow refreshes hold up every realm action and pairing behind them.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(8, QThread::idealThreadCount()));

    quillmar::MessageBoxAlertPresenter alerts;
    quillmar::AppDelegate delegate(alerts);
    quillmar::LinkForwardingServer linkServer;
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        if (quillmar::isSelfCheckRun()) {
            return;  // the self-check neither listens for nor handles links
        }
        QObject::connect(&linkServer, &quillmar::LinkForwardingServer::linksReceived, &delegate,
                         [&delegate](const QStringList& forwarded) {
                             std::vector<std::string> urls;
                             for (const QString& link : forwarded) {
                                 urls.push_back(link.toStdString());
                             }
                             delegate.application(urls);
                             for (std::string& url : urls) {
                                 quillmar::secureWipe(url);
                             }
                         });
        linkServer.listen();
        if (!links.empty()) {
            delegate.application(links);
            for (std::string& link : links) {
                quillmar::secureWipe(link);
            }
        }
    });
    return QApplication::exec();
}
