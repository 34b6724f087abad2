#pragma once

// UTF-8 and UTF-16 conversions that write into any container, so that secret text can go into
// zeroing buffers.

#include <cstdint>
#include <string_view>

namespace parlivo::service {

// Decodes one code point; false on invalid UTF-8 (overlong forms, surrogates, truncation).
inline bool next_utf8(std::string_view text, std::size_t& i, char32_t& out) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t minimum = 0;
    if (byte < 0x80) {
        out = byte;
        ++i;
        return true;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        extra = 1;
        out = byte & 0x1F;
        minimum = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        extra = 2;
        out = byte & 0x0F;
        minimum = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        extra = 3;
        out = byte & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return false;
        }
        out = (out << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (out < minimum || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
        return false;
    }
    i += extra + 1;
    return true;
}

template <class Out>
void append_utf8_point(Out& out, char32_t c) {
    using Unit = typename Out::value_type;
    if (c < 0x80) {
        out.push_back(static_cast<Unit>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<Unit>(0xC0 | (c >> 6)));
        out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<Unit>(0xE0 | (c >> 12)));
        out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<Unit>(0xF0 | (c >> 18)));
        out.push_back(static_cast<Unit>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
    }
}

// Calls `unit(std::uint16_t)` for every UTF-16 code unit of the text; false on invalid UTF-8.
template <class F>
bool for_each_utf16_unit(std::string_view text, F&& unit) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (!next_utf8(text, i, c)) {
            return false;
        }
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
        append_utf8_point(out, c);
    }
    return true;
}

}  // namespace parlivo::service
