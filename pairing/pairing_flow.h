#pragma once

// What happens when the user opens a pairing link: the link is validated, the realm is checked
// against the control tool's realm list, the user is asked, then the control tool pairs the realm
// (the one-time ticket on standard input, never in an argument) and installs its agent.

#include <QObject>

#include <string>

namespace quillmar {

class AlertPresenter;
class CommandPool;

class PairingFlow : public QObject {
    Q_OBJECT
  public:
    PairingFlow(CommandPool& pool, AlertPresenter& alerts, QObject* parent = nullptr);

    // Main thread. Runs the pre-check synchronously (up to the control tool's 15 s time-out) and
    // the consent dialog; the pairing itself continues in the background.
    void handleDeepLink(const std::string& url);

    // True when the link passes the pairing link parser.
    static bool isValidLink(const std::string& url);

    bool showConsentDialog(const std::string& displayName, const std::string& origin,
                           const std::string& realm, bool isReauth);
    void showInvalidURLError();

  signals:
    // The realm was paired (whether or not its agent could be installed) and the outcome alert
    // was dismissed: the realm list should be refreshed.
    void pairingSucceeded();
    // The background part of a pairing has ended and its alert was dismissed.
    void pairingFinished();

  private:
    CommandPool& pool_;
    AlertPresenter& alerts_;
};

}  // namespace quillmar
