#pragma once

#include <memory>

#include "capture/packet_source.hpp"

namespace parlivo::capture {

// Records the monitor of the default output through libpulse.
std::unique_ptr<PacketSource> make_pulse_source();

}  // namespace parlivo::capture
