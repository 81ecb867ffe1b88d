/*
 * Keeps a table from command name to handler, with one handler type for both ways of adding. A
 * handler that needs only the arguments is wrapped to take the whole call, so whoever looks a
 * command up calls both kinds alike. Adding a name again replaces its earlier handler.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "webview_shell/commands.h"

namespace quorvane::shell {

// The application's own commands, matched by exact name.
class CommandDispatcher {
public:
    CommandDispatcher& add(std::string name, CommandFn fn) {
        m_commands.insert_or_assign(std::move(name), [fn = std::move(fn)](App& app, const Invocation& call) {
            return fn(app, call.args);
        });
        return *this;
    }
    CommandDispatcher& add_with_caller(std::string name, CallerCommandFn fn) {
        m_commands.insert_or_assign(std::move(name), std::move(fn));
        return *this;
    }
    const CallerCommandFn* find(std::string_view name) const {
        auto it = m_commands.find(name);
        return it == m_commands.end() ? nullptr : &it->second;
    }
    bool empty() const { return m_commands.empty(); }

private:
    // The transparent comparator lets find take a string_view without building a std::string for
    // the lookup.
    std::map<std::string, CallerCommandFn, std::less<>> m_commands;
};

} // namespace quorvane::shell
