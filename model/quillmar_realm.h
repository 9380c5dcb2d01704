#pragma once

// One realm as the launcher knows it, plus the French texts the status menu and the human-wait
// notifications show for it. A plain value, copied freely and usable from any thread.

#include <optional>
#include <string>

namespace quillmar {

struct QuillmarRealm {
    std::string realmId;    // never empty
    std::string createdAt;  // opaque stamp telling one incarnation of realmId from the next
    std::string displayName;
    std::string transport;  // "local" when the control tool reports none
    std::optional<std::string> serviceOrigin;
    std::string dataDir;        // empty when the control tool reports none
    std::string desiredState;   // "running" or "stopped" in practice
    std::string observedState;  // updated by the live status
    std::string render;         // "windowed" or "background"
    bool autostart = true;
    std::optional<std::string> waitReason;    // updated by the live status
    std::optional<std::string> waitCategory;  // updated by the live status

    QuillmarRealm(std::string realmId, std::string createdAt, std::string displayName,
                  std::string transport, std::optional<std::string> serviceOrigin,
                  std::string dataDir, std::string desiredState, std::string observedState,
                  std::string render, bool autostart,
                  std::optional<std::string> waitReason = std::nullopt,
                  std::optional<std::string> waitCategory = std::nullopt);

    // Field by field; text fields compare by canonical equivalence (equal NFC forms), the way
    // realm identifiers and stamps are compared everywhere else.
    bool operator==(const QuillmarRealm& other) const;

    // A reason or a category, even an empty one, means a person is needed.
    bool isWaiting() const;
    // "En attente humaine" while waiting, otherwise the French word for observedState.
    std::string displayState() const;
    std::string displayRender() const;
    // "{displayName} — {displayState}", with " ⚠️" appended while waiting.
    std::string rowTitle() const;
    const std::string& label() const { return displayName; }
};

// Short French phrase for a human wait. The reason wins over the category whenever it is
// present, even empty; the key is lower-cased (full Unicode mapping) but not trimmed.
std::string humanWaitLabel(const std::optional<std::string>& reason,
                           const std::optional<std::string>& category);

}  // namespace quillmar
