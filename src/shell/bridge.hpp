#pragma once

// The command bridge between the pages and the host.
//
// Wire format, one JSON text per message.
// Page -> host:
//   {"id": N, "cmd": "<command>", "args": {...}}                   a host command
//   {"id": N, "op": "<operation>", "window": "<label>", "args": {...}}  a shell window operation
//   {"event": "<name>", "payload": <any>}                             a page event to every page
//   {"event": "<name>", "payload": <any>, "target": "<label>"}        a page event to one window
// Host -> page:
//   {"id": N, "ok": true, "value": <any>} | {"id": N, "ok": false, "error": "<text>"}
//   {"event": "<name>", "payload": <any>}

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/window_ops.hpp"

namespace parlivo::shell {

using CommandResult = std::expected<Json, std::string>;

enum class Execution { Sync, Async };

// One page argument of a command: a string, or a request record whose members are all strings.
struct Param {
    std::string name;
    std::vector<std::string> record_fields;  // empty: the argument itself is a string
};

using Handler = std::function<CommandResult(App&, const Json& args)>;

struct Command {
    Execution execution = Execution::Sync;
    std::vector<Param> params;
    Handler handler;
};

class CommandTable {
  public:
    void add(std::string name, Command command);
    // Exact, case-sensitive lookup.
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// The bridge's own refusal texts.
std::string not_found_error(std::string_view command);
// Checks page arguments against the command's parameters. Returns the refusal text, naming the
// argument and the command, or nothing when the call may run.
std::optional<std::string> check_arguments(std::string_view command, const Command& spec,
                                           const Json& args);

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

// Message texts for the pages.
std::string reply_message(const Json& id, const CommandResult& result);
std::string event_message(std::string_view event, std::string_view payload_json);

// The one escaping function for putting a message into a page script: JSON text is a valid
// script expression once U+2028 and U+2029 are escaped.
std::string page_script(std::string_view message);

}  // namespace parlivo::shell
