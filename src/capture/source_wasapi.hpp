#pragma once

#include <memory>
#include <string>

#include "capture/packet_source.hpp"

namespace parlivo::capture {

// Which default device a WASAPI source records, and how.
struct WasapiEndpoint {
    int flow = 0;  // EDataFlow: eRender (0) or eCapture (1)
    // Records what the device plays (render devices only) rather than what it hears.
    bool loopback = true;
};

// The product's: loopback capture of the default output (render) device.
inline constexpr WasapiEndpoint k_default_render_loopback{.flow = 0, .loopback = true};

std::unique_ptr<PacketSource> make_wasapi_source(WasapiEndpoint endpoint);

// "<system text> (0x...)", the code alone when there is no text; the AUDCLNT_E_* codes, which
// the system has no texts for, get ours.
std::string describe_audio_error(long code);

}  // namespace parlivo::capture
