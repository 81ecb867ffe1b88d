#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane::update {

// A Minisign public key: the 8-byte key id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key from the base64 text of a Minisign public key file (its comment line and key
// line), or from the key line's base64 alone.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// Verifies a Minisign signature file's text (untrusted comment, signature line, trusted comment,
// global signature) for `data`: the key id must be the key's, the signature must verify with the
// prehashed algorithm "ED" (BLAKE2b-512 of the data) or the legacy "Ed" one (the data itself), and the
// global signature must cover the signature and the trusted comment. The signature may also be given
// as the base64 of that whole file.
[[nodiscard]] Result<> verify_signature(const PublicKey& key, std::string_view data,
                                        std::string_view signature);

} // namespace quorvane::update
