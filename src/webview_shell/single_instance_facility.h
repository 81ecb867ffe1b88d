#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// One application per user: a second start hands its arguments and working folder to the running
// application, which calls `on_second_instance`, and then ends with exit code 0.
class SingleInstanceFacility final : public Facility {
public:
    using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
    explicit SingleInstanceFacility(Callback on_second_instance)
        : m_callback(std::move(on_second_instance)) {}
    std::string_view name() const override { return "single-instance"; }
    const Callback& callback() const { return m_callback; }

private:
    Callback m_callback;
};

} // namespace quorvane::shell
