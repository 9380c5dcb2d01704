#pragma once

// Test support: the vault window's dialogs with a view, answered from a script. Each scripted
// step may fill the lent view before answering, as the user would; a dialog the test did not
// script fails the test and is dismissed. Every field of the view is watched until it is
// destroyed, so a test can tell what each field last held.

#include "platform/alert_presenter.h"
#include "vault_window/vault_dialogs.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quillmar::testing {

class ScriptedVaultDialogs final : public VaultDialogPresenting {
  public:
    using Step = std::function<AlertAnswer(QWidget& accessory)>;

    AlertAnswer present(const AlertRequest& request, QWidget& accessory, QWidget* owner) override {
        requests_.push_back(request);
        owners_.push_back(owner);
        lastTexts_ = std::make_shared<std::vector<QString>>();
        for (QLineEdit* field : accessory.findChildren<QLineEdit*>()) {
            const std::size_t index = lastTexts_->size();
            lastTexts_->push_back(field->text());
            QObject::connect(
                field, &QLineEdit::textChanged, field,
                [texts = lastTexts_, index](const QString& text) { (*texts)[index] = text; });
        }
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << request.messageText.toStdString();
            return AlertAnswer::dismissed;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        return step(accessory);
    }

    void queue(Step step) { steps_.push_back(std::move(step)); }
    void queueAnswer(AlertAnswer answer) {
        queue([answer](QWidget&) { return answer; });
    }

    const std::vector<AlertRequest>& requests() const { return requests_; }
    // The window each dialog belonged to.
    const std::vector<QWidget*>& owners() const { return owners_; }
    // What each field of the last dialog's view held last, in the order of the view's children.
    const std::vector<QString>& lastFieldTexts() const { return *lastTexts_; }
    std::size_t unansweredScript() const { return steps_.size(); }

  private:
    std::deque<Step> steps_;
    std::vector<AlertRequest> requests_;
    std::vector<QWidget*> owners_;
    std::shared_ptr<std::vector<QString>> lastTexts_ = std::make_shared<std::vector<QString>>();
};

}  // namespace quillmar::testing
