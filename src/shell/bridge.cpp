#include "shell/bridge.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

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

}  // namespace

void Dispatcher::call(std::string_view name, const Json& args,
                      std::function<void(CommandResult)> reply) {
    const Command* command = m_table.find(name);
    if (command == nullptr) {
        reply(std::unexpected(not_found_error(name)));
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
    try {
        std::thread([app = &m_app, call = std::get<AsyncCall>(std::move(*bound)), reply]() mutable {
            EventSink& sink = *app;
            auto result = std::make_shared<CommandResult>(run_guarded(call, sink));
            app->post_to_ui([reply = std::move(reply), result] { reply(std::move(*result)); });
        }).detach();
    } catch (const std::system_error& e) {
        reply(std::unexpected(std::string(e.what())));
    }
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
