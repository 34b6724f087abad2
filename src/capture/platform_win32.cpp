#include <windows.h>

#include "capture/packet_source.hpp"
#include "capture/source_wasapi.hpp"

namespace parlivo::capture {

CaptureBackend platform_backend() {
    return CaptureBackend{.names = k_wasapi_names, .make_source = [] {
                              return make_wasapi_source(WasapiEndpoint::DefaultRenderLoopback);
                          }};
}

void name_current_thread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on and is missing from the mingw headers.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    auto* address = reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"));
    if (address == nullptr) {
        return;
    }
    wchar_t wide[64];
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 64);
    if (length <= 0) {
        return;
    }
    reinterpret_cast<SetDescription>(address)(GetCurrentThread(), wide);
}

}  // namespace parlivo::capture
