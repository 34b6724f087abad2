#pragma once

// The command bridge between the pages and the host.
//
// Wire format, one JSON text per message.
// Page -> host:
//   {"id": N, "cmd": "<command>", "args": {...}}                   a host command
//   {"id": N, "op": "<operation>", "window": "<label>", "args": {...}}  a shell window operation
//   {"event": "<name>", "payload": <any>}                             a page event to every page
//   {"event": "<name>", "payload": <any>, "target": "<label>"}        a page event to one window
//   {"listen": "<event>", "on": true|false}    this page has listeners for a host event, or no more
// Host -> page: see shell/messages.hpp.

#include <functional>
#include <string_view>

#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/messages.hpp"
#include "shell/window_ops.hpp"

namespace parlivo::shell {

// Runs commands: synchronous ones on the calling (UI) thread, asynchronous ones on a thread of
// their own whose answer comes back through post_to_ui. `reply` always runs on the UI thread.
class Dispatcher {
  public:
    Dispatcher(App& app, const CommandTable& table) : m_app(app), m_table(table) {}
    void call(std::string_view command, const Json& args, std::function<void(CommandResult)> reply);

  private:
    App& m_app;
    const CommandTable& m_table;
};

// Routes page messages: commands to the dispatcher, operations through the permission list to
// the backend, page events to the pages. Called on the UI thread by the backend, which has
// already checked that the message comes from a page of the app's own origin.
class Bridge {
  public:
    Bridge(App& app, const CommandTable& table) : m_app(app), m_dispatcher(app, table) {}
    void on_page_message(std::string_view from_label, std::string_view text);

  private:
    void answer(std::string_view label, const Json& id, const CommandResult& result);

    App& m_app;
    Dispatcher m_dispatcher;
};

}  // namespace parlivo::shell
