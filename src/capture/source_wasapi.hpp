#pragma once

#include <memory>

#include "capture/packet_source.hpp"

namespace parlivo::capture {

enum class WasapiEndpoint {
    // The product: loopback capture of the default output (render) device.
    DefaultRenderLoopback,
    // The default input (capture) device without loopback. Only for testing the source where
    // loopback is not available (Wine refuses it); everything else is the same.
    DefaultCaptureForTests,
};

std::unique_ptr<PacketSource> make_wasapi_source(WasapiEndpoint endpoint);

// "<system text> (0x...)", the code alone when there is no text; the AUDCLNT_E_* codes, which
// the system has no texts for, get ours.
std::string describe_audio_error(long code);

}  // namespace parlivo::capture
