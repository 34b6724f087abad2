#pragma once

#include <optional>
#include <string_view>

#include "capture/packet_source.hpp"

namespace parlivo::capture::probe {

// "platform" is the product's capture; other names select test-only sources of the platform.
std::optional<CaptureBackend> backend_named(std::string_view name);

}  // namespace parlivo::capture::probe
