#pragma once

#include <array>
#include <cstdint>
#include <sodium.h>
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
// as the base64 of that whole file. Answers the trusted comment (after "trusted comment: ").
[[nodiscard]] Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                                   std::string_view signature);

// The same verification for data that arrives in pieces and is never held whole: only the prehashed
// "ED" form, whose BLAKE2b-512 digest is taken as the bytes come. The legacy "Ed" form signs the whole
// message and is refused by `create`.
class StreamVerifier {
public:
    [[nodiscard]] static Result<StreamVerifier> create(const PublicKey& key, std::string_view signature);
    void update(std::string_view bytes);
    // Checks the signature over everything given to `update`, and the trusted comment's; answers the
    // trusted comment.
    [[nodiscard]] Result<std::string> finish();

private:
    StreamVerifier() = default;
    PublicKey m_key;
    std::array<std::uint8_t, crypto_sign_BYTES> m_signature{};
    std::array<std::uint8_t, crypto_sign_BYTES> m_global{};
    std::string m_trusted;
    crypto_generichash_state m_hash{};
};

// What a package's signed trusted comment says it is: its "version:" and "platform:" fields, among
// others separated by spaces (the release script writes "timestamp:… file:… version:1.0.8
// platform:linux-x86_64"). Each of the two must appear exactly once and not be empty.
struct PackageIdentity {
    std::string version;
    std::string platform;
};
[[nodiscard]] Result<PackageIdentity> parse_trusted_comment(std::string_view comment);

} // namespace quorvane::update
