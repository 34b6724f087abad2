#include "service/commands.hpp"

#include "service/endpoint.hpp"
#include "service/http.hpp"
#include "service/requests.hpp"

namespace parlivo::service {

namespace {

using shell::CommandResult;

// Zeroes the whole capacity, so that a short text kept inline in the string goes too.
template <class Text>
void wipe(Text& text) {
    text.resize(text.capacity());
    secure_zero(text.data(), text.size());
    text.clear();
}

CommandResult exchange(const ServiceRequest& request) {
    auto reply = send_service_request(request);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return read_service_reply(*reply);
}

// Registration and sign-in: the reply's token goes to the store, the rest to the page.
CommandResult sign_in(Vault& vault, const LoginRequest& request, std::string_view path,
                      std::string_view token_missing) {
    auto endpoint = service_endpoint(request.server_url, path);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    // The password goes straight into the body's own string, which is wiped below.
    Json body{{"email", request.email}, {"password", ""}};
    body["password"].get_ref<std::string&>().assign(request.password.view());
    Secret body_text = compact_json(body);
    wipe(body["password"].get_ref<std::string&>());
    // The token is bound to the service that issues it.
    const std::string origin = origin_of(endpoint->url);

    auto sent = send_service_request({.method = HttpMethod::Post,
                                      .url = std::move(endpoint->url),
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
    auto& token_text = member->get_ref<SecretBuffer&>();
    Secret token(token_text);
    wipe(token_text);  // the copy in the reply, also when short enough to live inline
    value.erase(member);
    if (auto saved = save_session(vault, token.view(), origin); !saved) {
        return std::unexpected(saved.error());
    }
    const SecretBuffer rest = value.dump(-1, ' ', false, SecretJson::error_handler_t::replace);
    return Json::parse(rest.begin(), rest.end());
}

// Every authenticated call: the stored token first, then the server URL. The token goes only to
// the origin that issued it, and never in the clear beyond this machine: for any other server
// the call is not signed in and sends nothing.
CommandResult authenticated(Vault& vault, const std::string& server_url, HttpMethod method,
                            const std::string& path, std::optional<Json> body) {
    auto session = load_session(vault);
    if (!session) {
        return std::unexpected(session.error());
    }
    auto endpoint = service_endpoint(server_url, path);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    if (origin_of(endpoint->url) != session->origin || !may_carry_token(endpoint->url)) {
        return std::unexpected(std::string(k_not_signed_in) + std::string(k_not_found_description));
    }
    const Secret* token = &session->token;
    std::optional<Secret> body_text;
    if (body) {
        body_text = compact_json(*body);
    }
    return exchange({.method = method,
                     .url = std::move(endpoint->url),
                     .bearer_token = token,
                     .json_body = std::move(body_text)});
}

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

void register_service_commands(shell::CommandTable& table, const std::shared_ptr<Vault>& vault) {
    using LoginArgs = RequestArgs<LoginRequest>;
    table.add_async<LoginArgs>("desktop_register", [vault](EventSink&, const LoginArgs& args) {
        return sign_in(*vault, args.request, "/api/desktop/auth/register",
                       k_register_token_missing);
    });
    table.add_async<LoginArgs>("desktop_login", [vault](EventSink&, const LoginArgs& args) {
        return sign_in(*vault, args.request, "/api/desktop/auth/login", k_login_token_missing);
    });
    table.add_async<ServerUrlArgs>(
        "desktop_session", [vault](EventSink&, const ServerUrlArgs& args) {
            return authenticated(*vault, args.server_url, HttpMethod::Get, "/api/desktop/auth/me",
                                 std::nullopt);
        });
    // Runs on the UI thread by design; the store answers at once unless it must unlock.
    table.add_sync<NoArgs>("desktop_logout", [vault](App&, const NoArgs&) -> CommandResult {
        if (auto cleared = clear_session_token(*vault); !cleared) {
            return std::unexpected(cleared.error());
        }
        return Json();
    });

    table.add_async<ServerUrlArgs>(
        "desktop_billing_plans", [vault](EventSink&, const ServerUrlArgs& args) {
            return authenticated(*vault, args.server_url, HttpMethod::Get,
                                 "/api/user/billing/speech-plans", std::nullopt);
        });
    using BillingArgs = RequestArgs<BillingRequest>;
    table.add_async<BillingArgs>(
        "desktop_create_payment", [vault](EventSink&, const BillingArgs& args) {
            return authenticated(*vault, args.request.server_url, HttpMethod::Post,
                                 "/api/user/billing/wechat/create",
                                 Json{{"planId", args.request.plan_id}});
        });
    using OrderArgs = RequestArgs<OrderRequest>;
    table.add_async<OrderArgs>(
        "desktop_payment_status", [vault](EventSink&, const OrderArgs& args) {
            return authenticated(
                *vault, args.request.server_url, HttpMethod::Get,
                "/api/user/billing/wechat/orders/" + encode_path_segment(args.request.order_id),
                std::nullopt);
        });
    using SpeechArgs = RequestArgs<SpeechSessionRequest>;
    table.add_async<SpeechArgs>(
        "desktop_speech_session", [vault](EventSink&, const SpeechArgs& args) {
            return authenticated(*vault, args.request.server_url, HttpMethod::Post,
                                 "/api/desktop/speech/session",
                                 Json{{"sourceLanguage", args.request.source_language},
                                      {"targetLanguage", args.request.target_language}});
        });
}

}  // namespace parlivo::service
