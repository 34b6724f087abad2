#pragma once

// The one UTF-16 codec, over the UTF-8 codec. It writes into any container, so that secret text
// can go into zeroing buffers, and it serves the Windows API's wide strings as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"

namespace parlivo::utf16 {

// Calls `unit(std::uint16_t)` for each UTF-16 code unit of one code point.
template <class F>
void encode(char32_t c, F&& unit) {
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
        unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        unit(static_cast<std::uint16_t>(c));
    }
}

// Decodes the code point that starts at unit_at(i) of `count` units and moves i past it.
// Nothing, with i unchanged, for an unpaired surrogate.
template <class UnitAt>
std::optional<char32_t> decode(std::size_t count, UnitAt&& unit_at, std::size_t& i) {
    const std::uint16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 >= count) {
            return std::nullopt;
        }
        const std::uint16_t low = unit_at(i + 1);
        if (low < 0xDC00 || low > 0xDFFF) {
            return std::nullopt;
        }
        i += 2;
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::nullopt;
    }
    ++i;
    return unit;
}

}  // namespace parlivo::utf16

namespace parlivo {

// Calls `unit(std::uint16_t)` for every UTF-16 code unit of the text; false on invalid UTF-8.
template <class F>
bool for_each_utf16_unit(std::string_view text, F&& unit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto point = utf8::decode(text, i);
        if (!point) {
            return false;
        }
        utf16::encode(*point, unit);
    }
    return true;
}

// Decodes UTF-16 code units `unit_at(0 .. count-1)` into UTF-8; false on an unpaired surrogate.
template <class Out, class UnitAt>
bool utf16_to_utf8(std::size_t count, UnitAt&& unit_at, Out& out) {
    std::size_t i = 0;
    while (i < count) {
        const auto point = utf16::decode(count, unit_at, i);
        if (!point) {
            return false;
        }
        utf8::append(out, *point);
    }
    return true;
}

}  // namespace parlivo
