#pragma once

#include <cassert>
#include <thread>

namespace quorvane::base {

// Remembers the thread it was made on. Code that may only run there (the UI's) says so with
// QV_ASSERT_ON_THREAD, which checks in debug builds and costs nothing otherwise.
class ThreadChecker {
public:
    ThreadChecker() : m_thread(std::this_thread::get_id()) {}
    bool called_on_valid_thread() const { return std::this_thread::get_id() == m_thread; }

private:
    std::thread::id m_thread;
};

} // namespace quorvane::base

#define QV_ASSERT_ON_THREAD(checker) assert((checker).called_on_valid_thread() && "called off its thread")
