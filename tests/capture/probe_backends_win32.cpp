#include <windows.h>

#include <mmdeviceapi.h>

#include "capture/source_wasapi.hpp"
#include "probe_backends.hpp"

namespace parlivo::capture::probe {

std::optional<CaptureBackend> backend_named(std::string_view name) {
    if (name == "platform") {
        return platform_backend();
    }
    // Wine has no loopback capture; its default capture endpoint is the sound server's default
    // source, which the tests point at the monitor of the output that plays the test tone.
    if (name == "wasapi-capture") {
        return CaptureBackend{
            .names = k_wasapi_names, .make_source = [] {
                return make_wasapi_source(WasapiEndpoint{.flow = eCapture, .loopback = false});
            }};
    }
    return std::nullopt;
}

}  // namespace parlivo::capture::probe
