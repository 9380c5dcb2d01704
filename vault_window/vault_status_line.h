#pragma once

// VaultStatusLine: the vault window's one-line status and its busy indicator, and what the line
// says when nothing is under way.
//
// A change's outcome is announced when it ends, but the refresh that follows it would replace
// the text at once with "Chargement du coffre…": a failure would never be read. So a failure is
// held, bound to the refresh that starts next, and shown again once that refresh has been
// applied; any later refresh, change or invalidation leaves it unshown (it is bound to a
// generation that is then no longer the one applied). The tool's cleaned error text, when it
// said anything, is the line's tooltip meanwhile.
//
// When the line has nothing else to say it explains why the selected row's buttons are disabled
// (the hint the controller sets from the selection). Main thread only.

#include <QString>

#include <cstdint>
#include <optional>

class QLabel;

namespace quillmar {

class BusyIndicator;

class VaultStatusLine {
  public:
    // Both must outlive the line.
    VaultStatusLine(QLabel& label, BusyIndicator& indicator);

    // The refresh of `generation` started: "Chargement du coffre…", busy. A held failure waits
    // for this refresh.
    void refreshStarted(std::uint64_t generation);
    // The refresh of `generation` was applied (the controller applies only the current one):
    // "Coffre indisponible." when the lists failed, else the failure held for it, else the hint.
    void refreshApplied(std::uint64_t generation, bool loaded);
    // A change started: "Mise à jour du coffre…", busy.
    void mutationStarted();
    // A current change ended: its text now; a failure is held for the next refresh.
    // `errorText` is what the tool said about it, already cleaned.
    void mutationEnded(bool succeeded, const QString& errorText);
    // A collision resolution's commands failed; held like a failed change.
    void resolutionFailed(const QString& errorText);
    // The user moved the selection or the tab: a failure already shown gives way to the hint.
    void selectionChanged();
    // Why the selected row's buttons are disabled, or nothing.
    void setHint(std::optional<QString> hint);
    // The window was invalidated: no longer busy, nothing held.
    void stop();

    bool isBusy() const;

  private:
    struct Failure {
        QString errorText;
        std::optional<std::uint64_t> generation;  // the refresh it waits for
    };
    // What the line shows now.
    enum class Shown { idle, progress, unavailable, outcome, failure };

    void show(Shown shown, const QString& text, const QString& toolTip = {});
    void showIdle();
    void setBusy(bool busy);

    QLabel& label_;
    BusyIndicator& indicator_;
    std::optional<Failure> held_;
    std::optional<QString> hint_;
    Shown shown_ = Shown::idle;
};

}  // namespace quillmar
