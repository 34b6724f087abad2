#include "shell/bridge.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace parlivo::shell {

namespace {

std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            return "nothing";
        default:
            return "a number";
    }
}

std::string quoted(std::string_view text) {
    return Json(std::string(text)).dump();
}

CommandResult run_handler(const Handler& handler, App& app, const Json& args) {
    // Exceptions never cross the bridge: a throwing handler answers with an error string.
    try {
        return handler(app, args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("internal error: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("internal error"));
    }
}

}  // namespace

void CommandTable::add(std::string name, Command command) {
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : m_commands) {
        out.push_back(name);
    }
    return out;
}

std::string not_found_error(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::optional<std::string> check_arguments(std::string_view command, const Command& spec,
                                           const Json& args) {
    const std::string where = " of command " + std::string(command);
    if (!args.is_null() && !args.is_object()) {
        return "invalid args" + where + ": expected an object, got " +
               std::string(json_type_name(args));
    }
    for (const auto& param : spec.params) {
        const std::string what = "invalid args `" + param.name + "`" + where;
        if (!args.is_object() || !args.contains(param.name)) {
            return what + ": missing required key " + param.name;
        }
        const Json& value = args.at(param.name);
        if (param.record_fields.empty()) {
            if (!value.is_string()) {
                return what + ": expected a string, got " + std::string(json_type_name(value));
            }
            continue;
        }
        if (!value.is_object()) {
            return what + ": expected an object, got " + std::string(json_type_name(value));
        }
        for (const auto& field : param.record_fields) {
            if (!value.contains(field)) {
                return what + ": missing field `" + field + "`";
            }
            if (!value.at(field).is_string()) {
                return what + ": field `" + field + "` expected a string, got " +
                       std::string(json_type_name(value.at(field)));
            }
        }
    }
    return std::nullopt;
}

void Dispatcher::call(std::string_view name, const Json& args,
                      std::function<void(CommandResult)> reply) {
    const Command* command = m_table.find(name);
    if (command == nullptr) {
        reply(std::unexpected(not_found_error(name)));
        return;
    }
    if (auto refusal = check_arguments(name, *command, args)) {
        reply(std::unexpected(*refusal));
        return;
    }
    if (command->execution == Execution::Sync) {
        reply(run_handler(command->handler, m_app, args));
        return;
    }
    try {
        std::thread([app = &m_app, handler = command->handler, args, reply]() mutable {
            auto result = std::make_shared<CommandResult>(run_handler(handler, *app, args));
            app->post_to_ui([reply = std::move(reply), result] { reply(std::move(*result)); });
        }).detach();
    } catch (const std::system_error& e) {
        reply(std::unexpected(std::string(e.what())));
    }
}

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
    message += quoted(event);
    message += R"(,"payload":)";
    message += payload_json;
    message += '}';
    return message;
}

std::string page_script(std::string_view message) {
    std::string script = "window.__parlivoBridge&&window.__parlivoBridge.receive(";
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

void Bridge::answer(std::string_view label, const Json& id, const CommandResult& result) {
    m_app.backend().send_to_page(label, reply_message(id, result));
}

void Bridge::on_page_message(std::string_view from_label, std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return;  // not ours: nothing to answer
    }
    const Json id = message.value("id", Json());
    const Json args = message.value("args", Json::object());

    if (auto cmd = message.find("cmd"); cmd != message.end()) {
        if (!cmd->is_string()) {
            answer(from_label, id, std::unexpected(std::string("invalid command name")));
            return;
        }
        m_dispatcher.call(cmd->get<std::string>(), args,
                          [this, label = std::string(from_label), id](CommandResult result) {
                              answer(label, id, result);
                          });
        return;
    }
    if (auto op = message.find("op"); op != message.end()) {
        if (!op->is_string()) {
            answer(from_label, id, std::unexpected(std::string("invalid operation name")));
            return;
        }
        const auto operation = op->get<std::string>();
        if (!operation_allowed(operation)) {
            answer(from_label, id, std::unexpected(operation_refused_error(operation)));
            return;
        }
        std::string window = std::string(from_label);
        if (auto w = message.find("window"); w != message.end() && w->is_string()) {
            window = w->get<std::string>();
        }
        answer(from_label, id, run_page_operation(m_app.backend(), window, operation, args));
        return;
    }
    if (auto event = message.find("event"); event != message.end() && event->is_string()) {
        const std::string text_out = event_message(
            event->get<std::string>(),
            message.value("payload", Json()).dump(-1, ' ', false, Json::error_handler_t::replace));
        if (auto target = message.find("target"); target != message.end() && target->is_string()) {
            m_app.backend().send_to_page(target->get<std::string>(), text_out);
            return;
        }
        for (const auto& label : m_app.backend().page_labels()) {
            m_app.backend().send_to_page(label, text_out);
        }
    }
}

}  // namespace parlivo::shell
