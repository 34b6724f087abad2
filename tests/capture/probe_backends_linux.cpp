#include "probe_backends.hpp"

namespace parlivo::capture::probe {

std::optional<CaptureBackend> backend_named(std::string_view name) {
    if (name == "platform") {
        return platform_backend();
    }
    return std::nullopt;
}

}  // namespace parlivo::capture::probe
