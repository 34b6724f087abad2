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

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/messages.hpp"
#include "shell/window_ops.hpp"
#include "shell/worker_pool.hpp"

namespace parlivo::shell {

// What a page message (and so a command's arguments) may be: larger or deeper texts are refused
// before they are parsed, because parsing, copying and writing JSON recurse once per level.
inline constexpr std::size_t k_max_message_bytes = std::size_t{1024} * 1024;
inline constexpr int k_max_message_depth = 64;

// Whether the text of a message fits the limits; the refusal text when it does not. `enclosing`
// counts the levels around it: 1 for a command's arguments, which a page message wraps.
std::optional<std::string> refuse_message_text(std::string_view text, int enclosing);
// The refusal text for a page message that is not valid JSON.
std::string invalid_message_error();
// The "id" of a top-level object, read without parsing the whole text (which may be too large,
// too deep or not valid JSON); a number or a string only.
std::optional<Json> scan_message_id(std::string_view text);

// Runs commands: synchronous ones on the calling (UI) thread, asynchronous ones on a small pool
// of threads whose answers come back through post_to_ui. `reply` always runs on the UI thread.
// Arguments nested deeper than a page message may be are refused here, for every caller.
class Dispatcher {
  public:
    Dispatcher(App& app, const CommandTable& table) : m_app(app), m_table(table) {}
    void call(std::string_view command, const Json& args, std::function<void(CommandResult)> reply);

  private:
    App& m_app;
    const CommandTable& m_table;
    // Last: its threads end before the rest of the dispatcher goes.
    WorkerPool m_pool;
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
