/*
 * Writes the status label and drives the busy indicator, with every text going through show, which
 * also records in shown_ what kind of text is up. A failed change or resolution is kept in held_
 * unbound; the next refreshStarted binds it to its generation, and refreshApplied takes it out and
 * shows it only when that same generation is applied, so with failure bound to 12, applying 12
 * shows it again while applying 13 shows the hint.
 */
#include "vault_window/vault_status_line.h"

#include "platform/busy_indicator.h"

#include <QLabel>

#include <utility>

namespace quillmar {
namespace {

const QString kLoading = QStringLiteral("Chargement du coffre…");
const QString kUnavailable = QStringLiteral("Coffre indisponible.");
const QString kUpdating = QStringLiteral("Mise à jour du coffre…");
const QString kUpdated = QStringLiteral("Mise à jour effectuée.");
const QString kUpdateFailed = QStringLiteral("La mise à jour a échoué.");

}  // namespace

VaultStatusLine::VaultStatusLine(QLabel& label, BusyIndicator& indicator)
    : label_(label), indicator_(indicator) {}

void VaultStatusLine::refreshStarted(std::uint64_t generation) {
    // Only an unbound failure is bound; one already bound to an earlier refresh is dropped, since
    // that refresh is superseded.
    if (held_ && !held_->generation) {
        held_->generation = generation;
    } else {
        held_.reset();  // it waited for a refresh that this one supersedes
    }
    show(Shown::progress, kLoading);
    setBusy(true);
}

void VaultStatusLine::refreshApplied(std::uint64_t generation, bool loaded) {
    setBusy(false);
    // Taken out whatever the outcome, so a held failure is shown at most once.
    std::optional<Failure> failure = std::exchange(held_, std::nullopt);
    // A failed load outranks any held failure.
    if (!loaded) {
        show(Shown::unavailable, kUnavailable);
    } else if (failure && failure->generation == generation) {
        show(Shown::failure, kUpdateFailed, failure->errorText);
    } else {
        showIdle();
    }
}

void VaultStatusLine::mutationStarted() {
    held_.reset();
    show(Shown::progress, kUpdating);
    setBusy(true);
}

void VaultStatusLine::mutationEnded(bool succeeded, const QString& errorText) {
    if (succeeded) {
        held_.reset();
        show(Shown::outcome, kUpdated);
    } else {
        resolutionFailed(errorText);
    }
}

void VaultStatusLine::resolutionFailed(const QString& errorText) {
    held_ = Failure{errorText, std::nullopt};
    show(Shown::failure, kUpdateFailed, errorText);
}

void VaultStatusLine::selectionChanged() {
    // While the indicator still runs the failure stays, since the work it belongs to is not over.
    if (shown_ == Shown::failure && !isBusy()) {
        showIdle();
    }
}

void VaultStatusLine::setHint(std::optional<QString> hint) {
    hint_ = std::move(hint);
    // Otherwise the hint is only stored and appears at the next showIdle.
    if (shown_ == Shown::idle) {
        showIdle();
    }
}

void VaultStatusLine::stop() {
    held_.reset();
    setBusy(false);
}

bool VaultStatusLine::isBusy() const {
    return indicator_.isAnimating();
}

void VaultStatusLine::show(Shown shown, const QString& text, const QString& toolTip) {
    shown_ = shown;
    // Always set, so a text shown without a tooltip clears the previous error text.
    label_.setToolTip(toolTip);
    label_.setText(text);
}

void VaultStatusLine::showIdle() {
    show(Shown::idle, hint_.value_or(QString()));
}

void VaultStatusLine::setBusy(bool busy) {
    if (busy) {
        indicator_.start();
    } else {
        indicator_.stop();
    }
}

}  // namespace quillmar
