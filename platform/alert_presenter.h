#pragma once

// Modal alerts go through this interface so that tests can answer them without a dialog ever
// blocking a test run.

#include <QString>
#include <QStringList>

#include <functional>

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
class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows the alert modally and returns the answer.
    AlertAnswer present(const AlertRequest& request);
    bool isPresenting() const { return openAlerts_ > 0; }
    // Called each time the last open alert has closed.
    void setIdleHandler(std::function<void()> handler) { idleHandler_ = std::move(handler); }

    // For a modal dialog of ours that is not an alert (one with a form of its own): while it is
    // up it counts as an open alert, so that nothing stacks another dialog on top of it.
    template <typename Show>
    auto presentOther(Show&& show) {
        ++openAlerts_;
        struct Closing {
            AlertPresenter& presenter;
            ~Closing() { presenter.closed(); }
        } closing{*this};
        return show();
    }

  protected:
    virtual AlertAnswer show(const AlertRequest& request) = 0;

  private:
    void closed();

    int openAlerts_ = 0;
    std::function<void()> idleHandler_;
};

// The real dialog: a QMessageBox run with exec(), on the main thread.
class MessageBoxAlertPresenter : public AlertPresenter {
  protected:
    AlertAnswer show(const AlertRequest& request) override;
};

// The alerts every part of the application shows.
AlertRequest errorAlert(const QString& message);    // "Erreur", one button "OK"
AlertRequest successAlert(const QString& message);  // "Succès", one button "OK"

}  // namespace quillmar
