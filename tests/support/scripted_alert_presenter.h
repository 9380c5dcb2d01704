#pragma once

// Test support: an alert presenter that answers from a script. An alert that the test did not
// script fails the test and is answered "dismissed", so an unexpected dialog can never consent.

#include "platform/alert_presenter.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace quillmar::testing {

class ScriptedAlertPresenter : public AlertPresenter {
  protected:
    AlertAnswer show(const AlertRequest& request, QWidget* owner) override {
        requests_.push_back(request);
        owners_.emplace_back(owner);
        if (onPresent_) {
            onPresent_(request);
        }
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected alert: " << request.messageText.toStdString() << " / "
                          << request.informativeText.toStdString();
            return AlertAnswer::dismissed;
        }
        const AlertAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

  public:
    void queueAnswer(AlertAnswer answer) { answers_.push_back(answer); }
    // Runs while the "dialog" is up, as events a real modal loop would deliver.
    void setOnPresent(std::function<void(const AlertRequest&)> hook) {
        onPresent_ = std::move(hook);
    }
    const std::vector<AlertRequest>& requests() const { return requests_; }
    // The window each alert belonged to (null: the application's own).
    const std::vector<QPointer<QWidget>>& owners() const { return owners_; }
    std::size_t unansweredScript() const { return answers_.size(); }
    void clear() {
        requests_.clear();
        owners_.clear();
    }

  private:
    std::deque<AlertAnswer> answers_;
    std::vector<AlertRequest> requests_;
    std::vector<QPointer<QWidget>> owners_;
    std::function<void(const AlertRequest&)> onPresent_;
};

}  // namespace quillmar::testing
