#pragma once

#include <cstdint>
#include <span>

// The application's icons, compiled in from icons/.
namespace parlivo::embedded {
std::span<const std::uint8_t> icon_16_png();
std::span<const std::uint8_t> icon_32_png();
std::span<const std::uint8_t> icon_128_png();
std::span<const std::uint8_t> icon_256_png();
std::span<const std::uint8_t> icon_16_rgba();  // 16 x 16 RGBA pixels, 1024 bytes
}  // namespace parlivo::embedded
