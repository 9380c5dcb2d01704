#pragma once

// Modal alerts go through this interface so that tests can answer them without a dialog ever
// blocking a test run.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace quillmar {

enum class AlertStyle { informational, warning, critical };

struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    QString messageText;      // the alert's title line
    QString informativeText;  // the body
    QStringList buttons;      // first one is the default button; at least one
    bool operator==(const AlertRequest&) const = default;
};

// What the user answered: the first button (the default, Return), the second (Escape), or
// neither (the dialog was closed some other way, or the application is quitting).
enum class AlertAnswer { primary, secondary, dismissed };

// Every modal alert of the application goes through one presenter, which therefore knows whether
// one is open: work that would open another dialog (a pairing link's) waits until none is.
//
// An alert may belong to a window of ours, its owner: it is then modal to that window only,
// placed over it (the window is brought forward with it) and titled like it, so that nothing
// leaves the user guessing which realm it is about. Without an owner (or while the owner is
// hidden) it is modal to the whole application and titled "Quillmar Browser".
//
// One dialog at a time: an alert asked for while another dialog of ours is up (another window's,
// say) waits in a local event loop until that one has been answered, then shows. A window asks
// for one alert at a time: a second request from a window whose first is still waiting is
// answered `dismissed` at once (a double click, not a second question).
class AlertPresenter {
  public:
    // Tells the presenter that a dialog shown through presentOther has been answered and hidden,
    // though the code that showed it has not returned yet.
    using Answered = std::function<void()>;

    virtual ~AlertPresenter() = default;
    // Shows the alert modally (after waiting for its turn) and returns the answer; `dismissed`
    // when it never showed (refused as above, or the application quit meanwhile).
    AlertAnswer present(const AlertRequest& request, QWidget* owner = nullptr);
    // An alert asked for or up.
    bool isPresenting() const { return openAlerts_ > 0; }
    // Called each time the last open alert has closed.
    void setIdleHandler(std::function<void()> handler) { idleHandler_ = std::move(handler); }

    // For a modal dialog of ours that is not an alert (one with a form of its own): it takes its
    // turn like an alert and counts as one while it is up, so that nothing stacks another dialog
    // on top of it. `show` runs the dialog and calls `answered` when it has been answered.
    AlertAnswer presentOther(QWidget* owner,
                             const std::function<AlertAnswer(const Answered& answered)>& show);

  protected:
    virtual AlertAnswer show(const AlertRequest& request, QWidget* owner) = 0;
    // The dialog shown by show() has been answered and hidden.
    void dialogAnswered();

  private:
    struct Waiter;

    // Waits while a dialog is up; false when the wait ended otherwise (the application quits).
    bool waitForTurn();
    void closed();

    int openAlerts_ = 0;
    bool dialogUp_ = false;
    std::vector<Waiter*> waiters_;
    std::vector<QWidget*> waitingOwners_;
    std::function<void()> idleHandler_;
};

// The real dialog: a QMessageBox run with exec(), on the main thread.
class MessageBoxAlertPresenter : public AlertPresenter {
  protected:
    AlertAnswer show(const AlertRequest& request, QWidget* owner) override;
};

// Makes `dialog` (not yet shown) the dialog of `owner` as described above: modal to the owner
// and over it, titled like it, the owner brought forward, and the keyboard back in the owner once
// the dialog is answered; without a visible owner, modal to the application, on top, titled like
// the owner or "Quillmar Browser".
void attachDialogToOwner(QDialog& dialog, QWidget* owner);

// The alerts every part of the application shows.
AlertRequest errorAlert(const QString& message);    // "Erreur", one button "OK"
AlertRequest successAlert(const QString& message);  // "Succès", one button "OK"

}  // namespace quillmar
