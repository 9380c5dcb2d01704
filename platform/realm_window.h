#pragma once

// What the router needs of a per-realm window controller (vault, CAPTCHA): whether it still
// belongs to a given incarnation of its realm, a way to show it again, and a way to retire it.

#include <map>
#include <memory>
#include <string>

namespace quillmar {

class RealmWindowController {
  public:
    virtual ~RealmWindowController() = default;
    // True while not invalidated and bound to the realm incarnation stamped `createdAt`.
    virtual bool isBound(const std::string& createdAt) const = 0;
    // The realm's name as the latest refresh gave it; shown in the window title.
    virtual void updateDisplayName(const std::string& displayName) = 0;
    // Shows the window (raised and activated) and reloads what it shows.
    virtual void showAndRefresh() = 0;
    // Closes the window and makes the controller inert; it is never shown again.
    virtual void invalidateRealm() = 0;
};

// Realm id to its window's controller.
using RealmWindowTable = std::map<std::string, std::shared_ptr<RealmWindowController>>;

}  // namespace quillmar
