#include "shell/messages.hpp"

namespace parlivo::shell {

std::string reply_message(const Json& id, const CommandResult& result) {
    Json message{{"id", id}, {"ok", result.has_value()}};
    if (result) {
        message["value"] = *result;
    } else {
        message["error"] = result.error();
    }
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    std::string message;
    message.reserve(payload_json.size() + event.size() + 32);
    message += R"({"event":)";
    message += Json(std::string(event)).dump();
    message += R"(,"payload":)";
    message += payload_json;
    message += '}';
    return message;
}

std::string page_script(std::string_view message) {
    std::string script = "window.__parlivoBridge.receive(";
    script.reserve(script.size() + message.size() + 2);
    for (size_t i = 0; i < message.size(); ++i) {
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
        if (static_cast<unsigned char>(message[i]) == 0xE2 && i + 2 < message.size() &&
            static_cast<unsigned char>(message[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(message[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(message[i + 2]) == 0xA9)) {
            script += static_cast<unsigned char>(message[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        script += message[i];
    }
    script += ");";
    return script;
}

}  // namespace parlivo::shell
