#pragma once

// What happens when the user opens a pairing link: the link is validated, the realm is checked
// against the control tool's realm list, the user is asked, then the control tool pairs the realm
// (the one-time ticket on standard input, never in an argument) and installs its agent.

#include "platform/alert_presenter.h"

#include <QObject>

#include <functional>
#include <string>

namespace quillmar {

class PairingFlow : public QObject {
    Q_OBJECT
  public:
    // `refresh` starts a status refresh; it follows every pairing command that succeeded.
    PairingFlow(AlertPresenter& alerts, std::function<void()> refresh, QObject* parent = nullptr);

    // Main thread. Runs the pre-check synchronously (up to the control tool's 15 s time-out) and
    // the consent dialog; the pairing itself continues in the background.
    void handleDeepLink(const std::string& url);

    bool showConsentDialog(const std::string& displayName, const std::string& origin,
                           const std::string& realm, bool isReauth);
    void showInvalidURLError();

  signals:
    // The background part of a pairing has ended and its alert was dismissed.
    void pairingFinished();

  private:
    AlertPresenter& alerts_;
    std::function<void()> refresh_;
};

}  // namespace quillmar
