#pragma once

// What the delegate needs of a per-realm window controller (vault, CAPTCHA): whether it still
// belongs to a given incarnation of its realm, and a way to retire it for good.

#include <map>
#include <memory>
#include <string>

namespace quillmar {

class RealmWindowController {
  public:
    virtual ~RealmWindowController() = default;
    // True while not invalidated and bound to the realm incarnation stamped `createdAt`.
    virtual bool isBound(const std::string& createdAt) const = 0;
    // Closes the window and makes the controller inert; it is never shown again.
    virtual void invalidateRealm() = 0;
};

// Realm id to its open window's controller.
using RealmWindowTable = std::map<std::string, std::shared_ptr<RealmWindowController>>;

}  // namespace quillmar
