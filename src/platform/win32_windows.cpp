/*
 * Converts between UTF-8 and UTF-16 and wraps the Windows calls for error messages and user SIDs,
 * plus the quoting of command lines. The functions share no state. Both conversions are strict, so
 * one malformed sequence rejects the whole text; error_text relies on to_utf8 and falls back to
 * the bare number when that yields nothing.
 */
#include "platform/win32.h"

#include <sddl.h>
#include <vector>

#include "base/text.h"

namespace quorvane::platform::win32 {

std::optional<std::wstring> to_wide(std::string_view utf8) {
    std::wstring out;
    // UTF-16 never needs more units than UTF-8 has bytes, so the loop does not reallocate.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = text::code_point_at(utf8, i);
        if (!c)
            return std::nullopt;
        i += c->length;
        if (c->value >= 0x10000) {
            // Such values need a surrogate pair: U+1F600 leaves 0xF600 here, which gives 0xD83D
            // and then 0xDE00.
            const char32_t above = c->value - 0x10000;
            out += static_cast<wchar_t>(0xD800 + (above >> 10));
            out += static_cast<wchar_t>(0xDC00 + (above & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c->value);
        }
    }
    return out;
}

std::optional<std::string> to_utf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)
                return std::nullopt;
            // The ++i also consumes the low half; otherwise the next round would reject it as
            // unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        text::append_utf8(out, cp);
    }
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer)
        message.assign(buffer, length);
    if (buffer)
        ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    auto text = to_utf8(message);
    // For code 5 without a usable message this gives "error 5", so callers never get an empty
    // text.
    if (!text || text->empty())
        return "error " + std::to_string(code);
    return *text;
}

std::optional<std::wstring> process_user_sid(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token))
        return std::nullopt;
    Handle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The first call only reports the size needed. The SID that TOKEN_USER points to lies in this
    // same buffer, which must therefore outlive the conversion below.
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::nullopt;
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

std::wstring command_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty())
            line += L' ';
        // An empty argument has to be quoted as well, or it would vanish from the parsed list.
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += argument;
            continue;
        }
        // Backslashes are literal except before a quote: there each one is doubled, and the quote
        // itself is escaped. The closing quote counts as such a quote.
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                // One backslash before a quote becomes three: two stand for the backslash, the
                // third escapes the quote.
                line.append(2 * backslashes + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line += c;
        }
        // An argument ending in one backslash gets two here; with a single one the closing quote
        // would be read as text and the argument would run on into the next.
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

} // namespace quorvane::platform::win32
