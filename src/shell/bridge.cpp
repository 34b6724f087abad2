#include "shell/bridge.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace parlivo::shell {

namespace {

template <class Call, class Context>
CommandResult run_guarded(const Call& call, Context& context) {
    // Exceptions never cross the bridge: a throwing handler answers with an error string.
    try {
        return call(context);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("internal error: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("internal error"));
    }
}

std::string too_large_error() {
    return "message refused: larger than " +
           std::to_string(k_max_message_bytes / (std::size_t{1024} * 1024)) + " MiB";
}

std::string too_deep_error() {
    return "message refused: nested deeper than " + std::to_string(k_max_message_depth) + " levels";
}

// Whether a value, with `enclosing` levels around it, is nested deeper than a message may be.
// A walk with its own stack: the value itself may be far deeper than the call stack allows.
bool too_deep(const Json& value, int enclosing) {
    std::vector<std::pair<const Json*, int>> stack{{&value, enclosing + 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth > k_max_message_depth) {
            return true;
        }
        for (const auto& child : *node) {
            stack.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string literal that starts at `begin` (just past its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t begin) {
    for (std::size_t i = begin + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> refuse_message_text(std::string_view text, int enclosing) {
    if (text.size() > k_max_message_bytes) {
        return too_large_error();
    }
    int depth = enclosing;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Brackets inside a string do not nest; an unterminated string nests nothing more.
            const std::size_t end = string_end(text, i);
            if (end == std::string_view::npos) {
                break;
            }
            i = end - 1;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_message_depth) {
                return too_deep_error();
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

std::string invalid_message_error() {
    return "message refused: not valid JSON";
}

std::optional<Json> scan_message_id(std::string_view text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
    };
    skip_space();
    if (i >= text.size() || text[i] != '{') {
        return std::nullopt;
    }
    ++i;
    int depth = 1;
    bool expect_key = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = string_end(text, i);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            const bool is_id_key = depth == 1 && expect_key && text.substr(i, end - i) == "\"id\"";
            i = end;
            if (!is_id_key) {
                continue;
            }
            skip_space();
            if (i >= text.size() || text[i] != ':') {
                return std::nullopt;
            }
            ++i;
            skip_space();
            std::size_t value_end = i;
            if (i < text.size() && text[i] == '"') {
                value_end = string_end(text, i);
            } else {
                while (value_end < text.size() && !is_space(text[value_end]) &&
                       text[value_end] != ',' && text[value_end] != '}') {
                    ++value_end;
                }
            }
            if (value_end == std::string_view::npos || value_end == i) {
                return std::nullopt;
            }
            Json id = Json::parse(text.substr(i, value_end - i), nullptr, false);
            if (id.is_discarded() || !(id.is_number() || id.is_string())) {
                return std::nullopt;
            }
            return id;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return std::nullopt;
            }
        }
        if (depth == 1) {
            if (c == ',') {
                expect_key = true;
            } else if (c == ':') {
                expect_key = false;
            }
        }
        ++i;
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
    if (too_deep(args, 1)) {
        reply(std::unexpected(too_deep_error()));
        return;
    }
    auto bound = command->bind(name, args);
    if (!bound) {
        reply(std::unexpected(std::move(bound.error())));
        return;
    }
    if (const auto* sync = std::get_if<SyncCall>(&*bound)) {
        reply(run_guarded(*sync, m_app));
        return;
    }
    // The reply is shared so that a refused submission can still answer through it.
    auto shared_reply = std::make_shared<std::function<void(CommandResult)>>(std::move(reply));
    auto submitted = m_pool.submit(
        [app = &m_app, call = std::get<AsyncCall>(std::move(*bound)), shared_reply]() mutable {
            EventSink& sink = *app;
            auto result = std::make_shared<CommandResult>(run_guarded(call, sink));
            app->post_to_ui([shared_reply, result] { (*shared_reply)(std::move(*result)); });
        });
    if (!submitted) {
        (*shared_reply)(std::unexpected(std::move(submitted.error())));
    }
}

void Bridge::answer(std::string_view label, const Json& id, const CommandResult& result) {
    m_app.backend().send_to_page(label, reply_message(id, result));
}

void Bridge::on_page_message(std::string_view from_label, std::string_view text) {
    // Refused before anything is parsed or copied; answered when the text carries an id.
    auto refusal = refuse_message_text(text, 0);
    Json message;
    if (!refusal) {
        message = Json::parse(text, nullptr, false);
        if (message.is_discarded()) {
            refusal = invalid_message_error();
        }
    }
    if (refusal) {
        if (auto id = scan_message_id(text)) {
            answer(from_label, *id, std::unexpected(std::move(*refusal)));
        }
        return;
    }
    if (!message.is_object()) {
        return;  // not ours: nothing to answer
    }
    const Json id = message.value("id", Json());
    Json args = Json::object();
    if (auto found = message.find("args"); found != message.end()) {
        args = std::move(*found);
    }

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
    if (auto listen = message.find("listen"); listen != message.end() && listen->is_string()) {
        const auto on = message.find("on");
        m_app.set_listening(from_label, listen->get<std::string>(),
                            on != message.end() && on->is_boolean() && on->get<bool>());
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
