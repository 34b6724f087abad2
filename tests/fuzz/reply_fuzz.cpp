// The reply reader on arbitrary bodies: the first two bytes choose the status code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlivo::service;
    if (size < 2) {
        return 0;
    }
    ServiceReply reply;
    reply.status = 100 + (data[0] << 8 | data[1]) % 500;
    reply.body = Secret(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    (void)read_service_reply(reply);
    (void)read_secret_service_reply(reply);
    return 0;
}
