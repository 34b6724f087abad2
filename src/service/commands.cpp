#include "service/commands.hpp"

#include "service/endpoint.hpp"
#include "service/http.hpp"

namespace parlivo::service {

namespace {

using shell::CommandResult;

const std::string& field(const Json& args, const char* param, const char* name) {
    return args.at(param).at(name).get_ref<const std::string&>();
}

// Zeroes the whole capacity, so that a short text kept inline in the string goes too.
template <class Text>
void wipe(Text& text) {
    text.resize(text.capacity());
    secure_zero(text.data(), text.size());
    text.clear();
}

CommandResult exchange(ServiceRequest request) {
    auto reply = send_service_request(request);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return read_service_reply(*reply);
}

// Registration and sign-in: the reply's token goes to the store, the rest to the page.
CommandResult sign_in(Vault& vault, const Json& args, std::string_view path,
                      std::string_view token_missing) {
    auto url = service_endpoint(field(args, "request", "serverUrl"), path);
    if (!url) {
        return std::unexpected(url.error());
    }
    Json body{{"email", field(args, "request", "email")},
              {"password", field(args, "request", "password")}};
    Secret body_text = compact_json(body);
    wipe(body["password"].get_ref<std::string&>());

    auto sent = send_service_request({.method = HttpMethod::Post,
                                      .url = std::move(*url),
                                      .bearer_token = nullptr,
                                      .json_body = std::move(body_text)});
    if (!sent) {
        return std::unexpected(sent.error());
    }
    // The reply holds the token: it is parsed into zeroing buffers and only the rest goes on.
    auto reply = read_secret_service_reply(*sent);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    SecretJson& value = *reply;
    auto member = value.is_object() ? value.find("token") : value.end();
    if (member == value.end() || !member->is_string()) {
        return std::unexpected(std::string(token_missing));
    }
    SecretBuffer& token_text = member->get_ref<SecretBuffer&>();
    Secret token(token_text);
    wipe(token_text);  // the copy in the reply, also when short enough to live inline
    value.erase(member);
    if (auto saved = save_session_token(vault, token.view()); !saved) {
        return std::unexpected(saved.error());
    }
    const SecretBuffer rest = value.dump(-1, ' ', false, SecretJson::error_handler_t::replace);
    return Json::parse(rest.begin(), rest.end());
}

// Every authenticated call: the stored token first, then the server URL.
CommandResult authenticated(Vault& vault, const std::string& server_url, HttpMethod method,
                            const std::string& path, std::optional<Json> body) {
    auto token = load_session_token(vault);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto url = service_endpoint(server_url, path);
    if (!url) {
        return std::unexpected(url.error());
    }
    std::optional<Secret> body_text;
    if (body) {
        body_text = compact_json(*body);
    }
    return exchange({.method = method,
                     .url = std::move(*url),
                     .bearer_token = &*token,
                     .json_body = std::move(body_text)});
}

shell::Param record(std::vector<std::string> fields) {
    return {.name = "request", .record_fields = std::move(fields)};
}

const shell::Param k_server_url{.name = "serverUrl", .record_fields = {}};

}  // namespace

std::string encode_path_segment(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0x0F]);
        }
    }
    return out;
}

void register_service_commands(shell::CommandTable& table) {
    register_service_commands(table, std::shared_ptr<Vault>(make_system_vault()));
}

void register_service_commands(shell::CommandTable& table, std::shared_ptr<Vault> vault) {
    using shell::Execution;
    const auto login_request = record({"serverUrl", "email", "password"});

    table.add("desktop_register", {.execution = Execution::Async,
                                   .params = {login_request},
                                   .handler = [vault](App&, const Json& args) {
                                       return sign_in(*vault, args, "/api/desktop/auth/register",
                                                      k_register_token_missing);
                                   }});
    table.add("desktop_login", {.execution = Execution::Async,
                                .params = {login_request},
                                .handler = [vault](App&, const Json& args) {
                                    return sign_in(*vault, args, "/api/desktop/auth/login",
                                                   k_login_token_missing);
                                }});
    table.add("desktop_session", {.execution = Execution::Async,
                                  .params = {k_server_url},
                                  .handler = [vault](App&, const Json& args) {
                                      return authenticated(
                                          *vault, args.at("serverUrl").get<std::string>(),
                                          HttpMethod::Get, "/api/desktop/auth/me", std::nullopt);
                                  }});
    // Runs on the UI thread by design; the store answers at once unless it must unlock.
    table.add("desktop_logout", {.execution = Execution::Sync,
                                 .params = {},
                                 .handler = [vault](App&, const Json&) -> CommandResult {
                                     if (auto cleared = clear_session_token(*vault); !cleared) {
                                         return std::unexpected(cleared.error());
                                     }
                                     return Json();
                                 }});

    table.add("desktop_billing_plans", {.execution = Execution::Async,
                                        .params = {k_server_url},
                                        .handler = [vault](App&, const Json& args) {
                                            return authenticated(
                                                *vault, args.at("serverUrl").get<std::string>(),
                                                HttpMethod::Get, "/api/user/billing/speech-plans",
                                                std::nullopt);
                                        }});
    table.add("desktop_create_payment",
              {.execution = Execution::Async,
               .params = {record({"serverUrl", "planId"})},
               .handler = [vault](App&, const Json& args) {
                   return authenticated(*vault, field(args, "request", "serverUrl"),
                                        HttpMethod::Post, "/api/user/billing/wechat/create",
                                        Json{{"planId", field(args, "request", "planId")}});
               }});
    table.add("desktop_payment_status",
              {.execution = Execution::Async,
               .params = {record({"serverUrl", "orderId"})},
               .handler = [vault](App&, const Json& args) {
                   return authenticated(*vault, field(args, "request", "serverUrl"),
                                        HttpMethod::Get,
                                        "/api/user/billing/wechat/orders/" +
                                            encode_path_segment(field(args, "request", "orderId")),
                                        std::nullopt);
               }});
    table.add("desktop_speech_session",
              {.execution = Execution::Async,
               .params = {record({"serverUrl", "sourceLanguage", "targetLanguage"})},
               .handler = [vault](App&, const Json& args) {
                   return authenticated(
                       *vault, field(args, "request", "serverUrl"), HttpMethod::Post,
                       "/api/desktop/speech/session",
                       Json{{"sourceLanguage", field(args, "request", "sourceLanguage")},
                            {"targetLanguage", field(args, "request", "targetLanguage")}});
               }});
}

}  // namespace parlivo::service
