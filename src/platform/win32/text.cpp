/*
 * Converts between UTF-8 and UTF-16 with the shared codec, one code point at a time. The two lossy
 * directions step over bad input and carry on, while to_wide_exact refuses the text as a whole.
 */
#include "platform/win32/text.hpp"

#include "base/utf16.hpp"

namespace parlivo::platform {

// Windows' wide strings are UTF-16, so the shared codec serves them; no second converter.

std::wstring to_wide(std::string_view text) {
    std::wstring out;
    // An upper bound: one to three UTF-8 bytes make one unit, four make a surrogate pair, and a
    // bad byte makes one replacement unit.
    out.reserve(text.size());
    const auto push = [&](std::uint16_t unit) { out.push_back(static_cast<wchar_t>(unit)); };
    std::size_t i = 0;
    while (i < text.size()) {
        // The loop relies on decode to move i past a valid sequence; only the failure branch steps
        // by hand.
        if (const auto point = utf8::decode(text, i)) {
            utf16::encode(*point, push);
        } else {
            // One replacement character for each byte that starts no valid sequence.
            utf16::encode(utf8::k_replacement, push);
            ++i;
        }
    }
    return out;
}

std::optional<std::wstring> to_wide_exact(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    if (!for_each_utf16_unit(
            text, [&](std::uint16_t unit) { out.push_back(static_cast<wchar_t>(unit)); })) {
        return std::nullopt;
    }
    return out;
}

std::string to_utf8(std::wstring_view text) {
    std::string out;
    // Only a starting size: one unit can need three bytes, as U+20AC does, so the string may still
    // grow.
    out.reserve(text.size());
    const auto unit_at = [&](std::size_t i) { return static_cast<std::uint16_t>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto point = utf16::decode(text.size(), unit_at, i)) {
            utf8::append(out, *point);
        } else {
            utf8::append(out, utf8::k_replacement);
            ++i;
        }
    }
    return out;
}

}  // namespace parlivo::platform
