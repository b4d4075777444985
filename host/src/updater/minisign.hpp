#pragma once
// minisign signatures: the public key given as the base64 of its two-line
// text, the signature as the base64 of its .minisig file. Both the
// prehashed (BLAKE2b-512) and the legacy algorithm are checked, and the
// trusted comment's own signature too.

#include <string_view>

#include "base/result.hpp"

namespace qor::updater {

Status verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64, std::string_view data);

}  // namespace qor::updater
