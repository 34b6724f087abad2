#include <pthread.h>

#include "capture/packet_source.hpp"
#include "capture/source_pulse.hpp"

namespace parlivo::capture {

CaptureBackend platform_backend() {
    return CaptureBackend{.names = k_pulse_names,
                          .make_source = [] { return make_pulse_source(); }};
}

void name_current_thread(const char* name) {
    // Linux allows 15 bytes; longer names are refused, and the thread keeps its old name.
    pthread_setname_np(pthread_self(), name);
}

}  // namespace parlivo::capture
