#pragma once

// Icons for windows and the notification area, made from the compiled-in images.

#include <cstdint>
#include <span>

#include "platform/win32/handle.hpp"

namespace parlivo::shell::win32 {

// An icon from a PNG image (the format icon resources have allowed since Windows Vista); empty
// when the image cannot be read.
platform::IconHandle icon_from_png(std::span<const std::uint8_t> png, int size);

// An icon from square RGBA pixels, 4 bytes a pixel, rows from the top.
platform::IconHandle icon_from_rgba(std::span<const std::uint8_t> rgba, int size);

}  // namespace parlivo::shell::win32
