#pragma once

// Modal alerts go through this interface so that tests can answer them without a dialog ever
// blocking a test run.

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace quillmar {

enum class AlertStyle { informational, warning, critical };

struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    QString messageText;      // the alert's title line
    QString informativeText;  // the body
    QStringList buttons;      // first one is the default button; at least one
    bool operator==(const AlertRequest&) const = default;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows the alert modally; returns the index of the chosen button (0 for the first), or -1
    // when it was dismissed without a choice.
    virtual int present(const AlertRequest& request) = 0;
};

// The real dialog: a QMessageBox run with exec(), on the main thread.
class MessageBoxAlertPresenter : public AlertPresenter {
  public:
    int present(const AlertRequest& request) override;
};

// For tests: records every request and answers with the next scripted index (0 when none is
// left, as a user who presses Return on the default button).
class ScriptedAlertPresenter : public AlertPresenter {
  public:
    int present(const AlertRequest& request) override;
    void queueAnswer(int buttonIndex) { answers_.push_back(buttonIndex); }
    // Runs while the "dialog" is up, as events a real modal loop would deliver.
    void setOnPresent(std::function<void(const AlertRequest&)> hook) {
        onPresent_ = std::move(hook);
    }
    const std::vector<AlertRequest>& requests() const { return requests_; }
    void clear() { requests_.clear(); }

  private:
    std::deque<int> answers_;
    std::vector<AlertRequest> requests_;
    std::function<void(const AlertRequest&)> onPresent_;
};

// The alerts every part of the application shows.
AlertRequest errorAlert(const QString& message);    // "Erreur", one button "OK"
AlertRequest successAlert(const QString& message);  // "Succès", one button "OK"

}  // namespace quillmar
