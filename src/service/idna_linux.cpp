#include <idn2.h>

#include <memory>
#include <string>

#include "service/url.hpp"

namespace parlivo::service {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const std::string input(domain);
    char* output = nullptr;
    const int status =
        idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> owner(output, &idn2_free);
    if (status != IDN2_OK || output == nullptr) {
        return std::nullopt;
    }
    return std::string(output);
}

}  // namespace parlivo::service
