#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Events for pages ("event.*"), the application's events ("app.register_listener",
// "app.remove_listener") and the closing of any handle a document holds ("resources.close"), on top of
// page_events.h and page_documents.h.
std::unique_ptr<Facility> make_event_facility();

// The application events a page can register for, by the short name it gives; each is delivered as the
// event "app.<name>".
inline constexpr std::string_view kAppEvents[] = {"window-shown",   "window-hidden", "window-focused",
                                                  "window-blurred", "theme-changed", "exit-requested"};

} // namespace quorvane::shell
