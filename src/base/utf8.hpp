#pragma once

// The one UTF-8 codec: code points in and out, and validity.

#include <cstddef>
#include <optional>
#include <string_view>

namespace parlivo::utf8 {

inline constexpr char32_t k_replacement = 0xFFFD;

// Decodes the code point that starts at text[i] and moves i past it. Nothing, with i unchanged,
// for invalid UTF-8: a stray or overlong form, a surrogate, a value past U+10FFFF, a truncation.
inline std::optional<char32_t> decode(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        extra = 1;
        value = byte & 0x1F;
        minimum = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        extra = 2;
        value = byte & 0x0F;
        minimum = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        extra = 3;
        value = byte & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    i += extra + 1;
    return value;
}

// Appends the UTF-8 form of a code point to any container of byte-sized units.
template <class Out>
void append(Out& out, char32_t c) {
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

inline bool valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!decode(text, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace parlivo::utf8
