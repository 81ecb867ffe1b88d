/*
 * Checks Minisign signatures through libsodium, for data held whole or fed in pieces. Both ways
 * begin in parse_signature, which unwraps the text, decodes its lines and compares key ids, and
 * end in verify_trusted_comment, so the trusted comment comes back only after both signatures have
 * verified. A StreamVerifier carries the parsed signature and a running hash from create through
 * the update calls to one finish. parse_trusted_comment only splits text and verifies nothing, so
 * its answer is worth as much as the comment it is given.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace quorvane::update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// Two algorithm letters, the key id, then the signature: 2 + 8 + 64 = 74 bytes once decoded.
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
// The same layout with the key in the signature's place: 2 + 8 + 32 = 42 bytes.
constexpr std::size_t kPublicKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

bool sodium_ready() {
    // Runs once per process, even with several threads calling, and a failure is remembered.
    // sodium_init answers 1 when the library was already initialised, so only negative values
    // count as failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    text = trim(text);
    // Four characters carry three bytes; the extra 3 cover what the division drops and keep the
    // buffer non-empty for empty text.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    // With no characters to ignore and no end pointer, the whole text must be padded standard
    // base64; a space or newline inside it fails. Empty text decodes to zero bytes, which callers
    // turn away by their size checks.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines are views into `text`, which must outlive them. A newline at the end adds no empty
// line, but a blank line in between is kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A base64 text that decodes to something starting with the untrusted-comment prefix is the file
// itself in base64, as manifests and build settings carry it.
std::string unwrap_base64_file(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrustedPrefix))
        return std::string(text);
    // A bare key line is valid base64 too, but decodes to bytes that begin with the algorithm
    // letters rather than the prefix, so it falls through and is returned as it came, trimmed.
    if (auto decoded = decode_base64(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (inner.starts_with(kUntrustedPrefix))
            return inner;
    }
    return std::string(text);
}

std::string key_id_text(const std::uint8_t* id) {
    // Minisign prints the id as the hexadecimal of its little-endian number.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Starts at the last byte, the most significant: the bytes 01 02 03 04 05 06 07 08 print as
    // "0807060504030201".
    for (int i = static_cast<int>(kKeyIdBytes) - 1; i >= 0; --i) {
        text += kHex[id[i] >> 4];
        text += kHex[id[i] & 0xF];
    }
    return text;
}

} // namespace

[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text) {
    if (!sodium_ready())
        return make_error("cannot initialise the signature library");
    // Kept in a local because `key_line` and the lines below are views into it.
    const std::string file = unwrap_base64_file(text);
    std::string_view key_line = trim(file);
    if (key_line.starts_with(kUntrustedPrefix)) {
        auto lines = lines_of(file);
        if (lines.size() < 2)
            return make_error("public key: missing key line");
        key_line = trim(lines[1]);
    }
    auto bytes = decode_base64(key_line);
    // The exact size is checked first, so the indexing and both copies below stay within the
    // decoded bytes.
    if (!bytes || bytes->size() != kPublicKeyLineBytes)
        return make_error("public key: not a Minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return make_error("public key: unsupported algorithm");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

namespace {

// The parts of a signature file every form shares, checked against the key.
struct ParsedSignature {
    char algorithm[2]{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    std::string trusted;
};

Result<ParsedSignature> parse_signature(const PublicKey& key, std::string_view text) {
    if (!sodium_ready())
        return make_error("cannot initialise the signature library");
    const std::string file = unwrap_base64_file(text);
    const auto lines = lines_of(file);
    // The count is tested before lines are indexed. Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return make_error("signature: not a Minisign signature");
    auto line = decode_base64(lines[1]);
    if (!line || line->size() != kSignatureLineBytes)
        return make_error("signature: not a Minisign signature");
    const std::uint8_t* key_id = line->data() + 2;
    // Compared before anything is verified, so a signature made with another key is reported with
    // both ids instead of as a failed verification.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id))
        return make_error("signature: made with key " + key_id_text(key_id) + ", expected key " +
                          key_id_text(key.key_id.data()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return make_error("signature: malformed global signature");
    ParsedSignature parsed;
    parsed.algorithm[0] = static_cast<char>((*line)[0]);
    parsed.algorithm[1] = static_cast<char>((*line)[1]);
    std::copy_n(line->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, parsed.signature.begin());
    std::copy_n(global->begin(), crypto_sign_BYTES, parsed.global.begin());
    // Left untrimmed, since the global signature covers the comment byte for byte; dropping a
    // space at its end would make verification fail.
    parsed.trusted = std::string(lines[2].substr(kTrustedPrefix.size()));
    return parsed;
}

// The case of the second letter matters: "ED" and "Ed" are different algorithms. `name` must hold
// at least two characters.
bool is_algorithm(const char (&algorithm)[2], std::string_view name) {
    return algorithm[0] == name[0] && algorithm[1] == name[1];
}

// The trusted comment is bound to the signature by a second signature over both.
Result<std::string> verify_trusted_comment(const PublicKey& key,
                                           const std::array<std::uint8_t, crypto_sign_BYTES>& signature,
                                           const std::array<std::uint8_t, crypto_sign_BYTES>& global,
                                           std::string trusted) {
    // The order is fixed by what was signed: the 64 raw signature bytes, then the comment without
    // its prefix and with nothing between them. A 20-byte comment makes 84 bytes.
    std::vector<std::uint8_t> covered(signature.begin(), signature.end());
    covered.insert(covered.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global.data(), covered.data(), covered.size(), key.key.data()) != 0)
        return make_error("signature: trusted comment verification failed");
    return trusted;
}

} // namespace

[[nodiscard]] Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                                   std::string_view signature) {
    auto parsed = TRY(parse_signature(key, signature));
    int verified = -1;
    if (is_algorithm(parsed.algorithm, "ED")) {
        // For "ED" the signature is over the 64-byte unkeyed BLAKE2b digest, not over the data.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(parsed.signature.data(), digest.data(), digest.size(),
                                               key.key.data());
    } else if (is_algorithm(parsed.algorithm, "Ed")) {
        verified = crypto_sign_verify_detached(parsed.signature.data(),
                                               reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), key.key.data());
    } else {
        return make_error("signature: unsupported algorithm");
    }
    if (verified != 0)
        return make_error("signature verification failed");
    return verify_trusted_comment(key, parsed.signature, parsed.global, std::move(parsed.trusted));
}

Result<StreamVerifier> StreamVerifier::create(const PublicKey& key, std::string_view signature) {
    auto parsed = TRY(parse_signature(key, signature));
    // Tested ahead of the general check so that this known form gets an error that says how to
    // sign instead.
    if (is_algorithm(parsed.algorithm, "Ed"))
        return make_error("signature: the legacy Ed form signs the whole file and is not accepted for "
                          "packages (sign with the prehashed form, minisign -S without -l)");
    if (!is_algorithm(parsed.algorithm, "ED"))
        return make_error("signature: unsupported algorithm");
    StreamVerifier verifier;
    verifier.m_key = key;
    verifier.m_signature = parsed.signature;
    verifier.m_global = parsed.global;
    verifier.m_trusted = std::move(parsed.trusted);
    // The length must equal the digest size used in `finish`: BLAKE2b mixes it into its starting
    // state, so another length gives an unrelated digest, not a shortened one.
    crypto_generichash_init(&verifier.m_hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    return verifier;
}

// Where the data is cut makes no difference: "ab" then "c" hashes like "abc". Pieces must come in
// order.
void StreamVerifier::update(std::string_view bytes) {
    crypto_generichash_update(&m_hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::string> StreamVerifier::finish() {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // This closes the hash state, so neither `update` nor a second `finish` may follow.
    crypto_generichash_final(&m_hash, digest.data(), digest.size());
    if (crypto_sign_verify_detached(m_signature.data(), digest.data(), digest.size(), m_key.key.data()) != 0)
        return make_error("signature verification failed");
    return verify_trusted_comment(m_key, m_signature, m_global, m_trusted);
}

Result<PackageIdentity> parse_trusted_comment(std::string_view comment) {
    std::optional<std::string> version;
    std::optional<std::string> platform;
    while (!comment.empty()) {
        const std::size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        comment.remove_prefix(start);
        // The last field has no blank after it; `min` then turns npos into the remaining length.
        const std::size_t end = std::min(comment.find_first_of(" \t"), comment.size());
        const std::string_view field = comment.substr(0, end);
        comment.remove_prefix(end);
        // The slots are pointers so that the loop fills the two locals above. In "file:a
        // version:1.0.8", the first field matches neither name and is skipped, and the second
        // stores "1.0.8".
        for (auto [name, slot] : {std::pair{std::string_view("version:"), &version},
                                  std::pair{std::string_view("platform:"), &platform}}) {
            if (!field.starts_with(name))
                continue;
            // Tests whether the slot was filled, not whether its text is empty, so "version:
            // version:1.0.8" is refused as a repeat.
            if (*slot)
                return make_error("signature: the trusted comment names more than one " +
                                  std::string(name.substr(0, name.size() - 1)));
            *slot = std::string(field.substr(name.size()));
        }
    }
    if (!version || version->empty())
        return make_error("signature: the trusted comment names no version");
    if (!platform || platform->empty())
        return make_error("signature: the trusted comment names no platform");
    return PackageIdentity{std::move(*version), std::move(*platform)};
}

} // namespace quorvane::update
