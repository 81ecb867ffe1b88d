#include "platform/secret_string.h"

#include <algorithm>

namespace quorvane::platform {

void SecretString::reserve(std::size_t size) {
    if (size <= m_text.capacity())
        return;
    std::string larger;
    larger.reserve(size);
    larger.append(m_text);
    clear();
    m_text = std::move(larger);
}

void SecretString::append(std::string_view text) {
    const std::size_t needed = m_text.size() + text.size();
    if (needed > m_text.capacity())
        reserve(std::max(needed, 2 * m_text.capacity()));
    m_text.append(text);
}

void SecretString::resize(std::size_t size) {
    reserve(size);
    m_text.resize(size);
}

void SecretString::clear() noexcept {
    // Growing to the capacity never reallocates; it brings the whole buffer, including bytes cut off
    // by an earlier shrink, within the text so that it can be wiped.
    m_text.resize(m_text.capacity());
    wipe_memory(m_text.data(), m_text.size());
    m_text.clear();
}

} // namespace quorvane::platform
