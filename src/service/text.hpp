#pragma once

// UTF-16 conversions over the UTF-8 codec that write into any container, so that secret text
// can go into zeroing buffers.

#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"

namespace parlivo::service {

// Calls `unit(std::uint16_t)` for every UTF-16 code unit of the text; false on invalid UTF-8.
template <class F>
bool for_each_utf16_unit(std::string_view text, F&& unit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto point = utf8::decode(text, i);
        if (!point) {
            return false;
        }
        char32_t c = *point;
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(c));
        }
    }
    return true;
}

// Decodes UTF-16 code units `unit_at(0 .. count-1)` into UTF-8; false on an unpaired surrogate.
template <class Out, class UnitAt>
bool utf16_to_utf8(std::size_t count, UnitAt&& unit_at, Out& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t unit = unit_at(i);
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= count) {
                return false;
            }
            const std::uint16_t low = unit_at(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        utf8::append(out, c);
    }
    return true;
}

}  // namespace parlivo::service
