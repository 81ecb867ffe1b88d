#pragma once

// Real Minisign keys and signatures, made at test time with the `minisign` tool, so the verifier is
// checked against what the tool actually writes.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "files.h"

namespace quorvane::test_support {

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline void run_or_throw(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

class MinisignKey {
public:
    // A key pair without a password in `folder`.
    MinisignKey(const std::filesystem::path& folder, const std::string& name) {
        m_public = folder / (name + ".pub");
        m_secret = folder / (name + ".key");
        run_or_throw("minisign -G -W -p " + shell_quote(m_public.string()) + " -s " +
                     shell_quote(m_secret.string()));
    }
    // The public key as the build settings carry it: the base64 of the whole file.
    std::string public_key_base64() const { return base64(read_file(m_public)); }

    // The signature file's text for `file`; `legacy` makes the non-prehashed "Ed" kind.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted = "") const {
        const std::filesystem::path signature = file.string() + ".minisig";
        std::string command = "minisign -S -s " + shell_quote(m_secret.string()) + " -m " +
                              shell_quote(file.string()) + " -x " + shell_quote(signature.string());
        if (legacy)
            command += " -l";
        if (!trusted.empty())
            command += " -t " + shell_quote(trusted);
        run_or_throw(command);
        return read_file(signature);
    }

    static std::string base64(const std::string& bytes) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
            out +=
                {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
        }
        if (i + 1 == bytes.size()) {
            const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
            out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
        } else if (i + 2 == bytes.size()) {
            const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8);
            out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
        }
        return out;
    }

private:
    std::filesystem::path m_public;
    std::filesystem::path m_secret;
};

} // namespace quorvane::test_support
