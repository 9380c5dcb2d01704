#pragma once

// How a pairing link is treated, decided from the realm list the control tool gives just before
// the consent dialog: a realm that another authority owns is never handed to a web origin.

#include "process/process_result.h"

#include <string_view>

namespace quillmar {

enum class PairingMode {
    newPairing,       // no such realm (or the list could not be read)
    reauthorisation,  // the realm is already paired with this very origin
    refused,          // the realm exists and belongs to someone else
};

PairingMode decidePairingMode(const ProcessResult& precheck, std::string_view realm,
                              std::string_view origin);

}  // namespace quillmar
