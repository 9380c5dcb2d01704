// LauncherApp: the launcher's entry point.

#include "app/app_delegate.h"
#include "app/realm_window_factory.h"
#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "platform/desktop_notifier.h"
#include "platform/link_forwarding.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "platform/user_presence.h"
#include "process/cancellation_token.h"
#include "process/secret_bytes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // The lock comes first: a second instance hands its links to the running one and leaves
    // before it ever talks to the display.
    std::vector<std::string> links = quillmar::takeLinksFromArguments(argc, argv);
    quillmar::ensureSingleInstance(links, [&](quillmar::LinkHandover handover) {
        // Leaving silently would lose the link without a word: say so on the desktop.
        QCoreApplication notifierApp(argc, argv);
        quillmar::DesktopNotifier::postAndWait(
            {QStringLiteral("Quillmar Browser"),
             handover == quillmar::LinkHandover::truncated
                 ? QStringLiteral("Trop de liens d'appairage ouverts à la fois : seuls les 16 "
                                  "premiers ont été transmis à Quillmar Browser.")
                 : QStringLiteral("Le lien d'appairage n'a pas pu être transmis à Quillmar "
                                  "Browser, déjà ouvert. Rouvrez le lien dans un instant."),
             quillmar::NotificationUrgency::normal, false, false});
    });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar Browser"));
    QApplication::setDesktopFileName(QStringLiteral("quillmar-launcher"));
    // A tray application: no main window, closing any window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    quillmar::CommandPool pool;
    quillmar::TerminationSignals terminationSignals(pool.rootToken());
    quillmar::MessageBoxAlertPresenter alerts;
    quillmar::PolkitUserPresence presence;
    quillmar::AppDelegate delegate(pool, alerts,
                                   quillmar::makeRealmWindowFactory(alerts, pool, presence));
    quillmar::LinkForwardingServer linkServer;
    QObject::connect(&terminationSignals, &quillmar::TerminationSignals::terminationRequested,
                     &delegate, [&delegate] { delegate.quitClicked(); });
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        if (quillmar::isSelfCheckRun()) {
            return;  // the self-check neither listens for nor handles links
        }
        QObject::connect(&linkServer, &quillmar::LinkForwardingServer::linksReceived, &delegate,
                         [&delegate](const std::vector<std::string>& forwarded) {
                             delegate.application(forwarded);
                         });
        linkServer.listen();
        if (!links.empty()) {
            delegate.application(links);
            for (std::string& link : links) {
                quillmar::secureWipe(link);
            }
        }
    });
    const int status = QApplication::exec();

    // Bounded: queued commands are dropped, running ones stopped, every child reaped.
    if (!pool.shutdown()) {
        // A worker is stuck where no cancellation reaches it: leave without waiting for it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
