#pragma once

// The records the service commands take from the pages. The page declares the same names in
// web/src/bridge/protocol.ts; a test holds the two to each other.

#include <string>
#include <tuple>

#include "base/record.hpp"
#include "service/secret.hpp"

namespace parlivo::service {

struct LoginRequest {
    std::string server_url;
    std::string email;
    Secret password;
    static constexpr std::tuple k_fields{field("serverUrl", &LoginRequest::server_url),
                                         field("email", &LoginRequest::email),
                                         field("password", &LoginRequest::password)};
};

struct BillingRequest {
    std::string server_url;
    std::string plan_id;
    static constexpr std::tuple k_fields{field("serverUrl", &BillingRequest::server_url),
                                         field("planId", &BillingRequest::plan_id)};
};

struct OrderRequest {
    std::string server_url;
    std::string order_id;
    static constexpr std::tuple k_fields{field("serverUrl", &OrderRequest::server_url),
                                         field("orderId", &OrderRequest::order_id)};
};

struct SpeechSessionRequest {
    std::string server_url;
    std::string source_language;
    std::string target_language;
    static constexpr std::tuple k_fields{
        field("serverUrl", &SpeechSessionRequest::server_url),
        field("sourceLanguage", &SpeechSessionRequest::source_language),
        field("targetLanguage", &SpeechSessionRequest::target_language)};
};

// The arguments of a command that takes one record, named `request`.
template <class Request>
struct RequestArgs {
    Request request;
    static constexpr std::tuple k_fields{field("request", &RequestArgs::request)};
};

struct ServerUrlArgs {
    std::string server_url;
    static constexpr std::tuple k_fields{field("serverUrl", &ServerUrlArgs::server_url)};
};

}  // namespace parlivo::service
