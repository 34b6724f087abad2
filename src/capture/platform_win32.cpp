#include <windows.h>

#include "capture/packet_source.hpp"
#include "capture/source_wasapi.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::capture {

CaptureBackend platform_backend() {
    return CaptureBackend{.names = k_wasapi_names, .make_source = [] {
                              return make_wasapi_source(k_default_render_loopback);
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
    const std::wstring wide = platform::to_wide(name);
    reinterpret_cast<SetDescription>(address)(GetCurrentThread(), wide.c_str());
}

}  // namespace parlivo::capture
