#pragma once

// RealmActionController: runs the realm commands of the submenu (start, stop, restart, render,
// show, hide, remove) on the command pool, with the removal's refusal and confirmation, and shows
// a failure in an alert. Every command that ran is followed by commandFinished, so the menu can
// follow the new state.

#include "app/realm_actions.h"

#include <QObject>

#include <string>

namespace quillmar {

class AlertPresenter;
class CommandPool;

class RealmActionController : public QObject {
    Q_OBJECT
  public:
    RealmActionController(CommandPool& pool, AlertPresenter& alerts, QObject* parent = nullptr);

    // Ignores an empty id. Removal first refuses "local", then asks for confirmation.
    void run(RealmAction action, const std::string& realmId);

  signals:
    // A realm command has ended and its failure alert, if any, was dismissed.
    void commandFinished();

  private:
    bool confirmRemoval(const std::string& realmId);
    void runCommand(RealmAction action, const std::string& realmId);

    CommandPool& pool_;
    AlertPresenter& alerts_;
};

}  // namespace quillmar
