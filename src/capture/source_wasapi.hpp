#pragma once

#include <expected>
#include <memory>
#include <string>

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

// The watch that tells a render-loopback run of default-device changes, seen from outside.
enum class WatchAnswer { Ignored, MoveRequested };
// Hands one OnDefaultDeviceChanged (EDataFlow, ERole) to a fresh watch, as the system would;
// a requested move also signals the wake-up event.
WatchAnswer watch_default_change(int flow, int role);
// Registers a watch with the system's device enumerator on this thread and unregisters it;
// answers the failure code of the first step that failed.
std::expected<void, long> register_watch_once();

// "<system text> (0x...)", the code alone when there is no text; the AUDCLNT_E_* codes, which
// the system has no texts for, get ours.
std::string describe_audio_error(long code);

}  // namespace parlivo::capture
