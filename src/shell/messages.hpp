#pragma once

// The texts the host sends to the pages, formatted in one place for the application handle and
// the bridge. Wire format, one JSON text per message:
//   {"id": N, "ok": true, "value": <any>} | {"id": N, "ok": false, "error": "<text>"}
//   {"event": "<name>", "payload": <any>}

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace parlivo::shell {

using CommandResult = std::expected<Json, std::string>;

std::string reply_message(const Json& id, const CommandResult& result);
std::string event_message(std::string_view event, std::string_view payload_json);

// The one escaping function for putting a message into a page script: JSON text is a valid
// script expression once U+2028 and U+2029 are escaped. The script is exactly
// `window.__parlivoBridge.receive(<message>);`, a form the JavaScript engine runs through its JSON
// reader without compiling (a page that has no bridge yet only gets an exception).
std::string page_script(std::string_view message);

}  // namespace parlivo::shell
