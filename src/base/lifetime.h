#pragma once

#include <atomic>
#include <memory>

namespace quorvane::base {

// What a reply holds instead of a reference to its owner: it can tell whether the owner is still
// there, and nothing more. Copyable; cheap.
class LifetimeToken {
public:
    LifetimeToken() = default;
    bool alive() const { return m_alive && m_alive->load(std::memory_order_acquire); }

private:
    friend class Lifetime;
    explicit LifetimeToken(std::shared_ptr<const std::atomic<bool>> alive) : m_alive(std::move(alive)) {}
    std::shared_ptr<const std::atomic<bool>> m_alive;
};

// Held by an owner (the application, a window, a document) as a member, usually its last, so that it
// ends first: from then on every token it handed out says the owner is gone. A reply checks its token
// on the owner's own thread right before it runs, so an owner that ends on that thread can never be
// reached by a reply afterwards.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime() { end(); }

    LifetimeToken token() const { return LifetimeToken(m_alive); }
    // Ends the owner's lifetime early (a document that is replaced while its window stays).
    void end() { m_alive->store(false, std::memory_order_release); }

private:
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace quorvane::base
