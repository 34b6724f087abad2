#pragma once

// Descriptions of the system's error codes, for diagnostic lines and start-up failures.

#include <windows.h>

#include <string>

namespace parlivo::platform {

// The system's text for an HRESULT or Win32 error code without its closing line break; empty
// when the system has none.
std::string system_message(DWORD code);

// "0x80070002 (The system cannot find the file specified)", or the code alone.
std::string describe_hresult(HRESULT hr);
// describe_hresult of the calling thread's last Win32 error.
std::string describe_last_error();

}  // namespace parlivo::platform
