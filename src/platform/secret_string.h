#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::platform {

// Overwrites memory in a way the compiler may not remove as a dead store.
void wipe_memory(void* data, std::size_t size) noexcept;

// Text that holds a secret (the master key). Its buffer is wiped when the text is destroyed, moved
// from or grows, so a key does not linger in freed memory after the launch that needed it.
// Move-only: every copy would be one more buffer to wipe.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) { append(text); }
    SecretString(SecretString&& other) noexcept : m_text(std::move(other.m_text)) { other.clear(); }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            clear();
            m_text = std::move(other.m_text);
            other.clear();
        }
        return *this;
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { clear(); }

    std::string_view view() const noexcept { return m_text; }
    std::size_t size() const noexcept { return m_text.size(); }
    bool empty() const noexcept { return m_text.empty(); }
    // The bytes, for filling in place after resize().
    char* data() noexcept { return m_text.data(); }

    // Makes room for at least `size` bytes; growing never leaves the old contents in a freed block.
    void reserve(std::size_t size);
    void append(std::string_view text);
    // Sets the length; new bytes are zero. Shrinking keeps the cut bytes in the buffer until clear().
    void resize(std::size_t size);

    // Wipes every byte the buffer has held and empties the text.
    void clear() noexcept;

    friend bool operator==(const SecretString& a, std::string_view b) noexcept { return a.view() == b; }

private:
    std::string m_text;
};

} // namespace quorvane::platform
