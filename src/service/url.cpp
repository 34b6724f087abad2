/*
 * Turns text, alone or relative to a base URL, into a Url whose parts are normalised and
 * percent-encoded, and writes such a Url back as text. parse_url cleans and decodes the input,
 * then walks it with a state machine that fills one Url through a shared buffer. Host text goes to
 * parse_host, which picks between IPv6, an opaque host and a domain, and turns a domain that ends
 * in a number into an IPv4 address. A failure at any depth comes back as nullopt and ends the
 * parse. The serialising methods rely on the parts being encoded already and just join them.
 */
#include "service/url.hpp"

#include <array>
#include <cstddef>

#include "base/utf8.hpp"

// The basic URL parser of the WHATWG URL Standard, without state override (nothing here sets
// components of an existing URL), always with UTF-8 as the query encoding.

namespace parlivo::service {

namespace {

// Lies above U+10FFFF, so it can't be mistaken for a decoded code point. The ASCII tests below are
// false for it, which lets the states test a character without checking for the end first.
constexpr char32_t k_eof = 0xFFFFFFFF;

// These tests take a code point. Callers that hold a char cast it to unsigned char first, because
// a negative char would turn into a huge value.
bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
// The caller must have checked is_ascii_hex; other input gives a meaningless number. 'B' is
// lowered to 'b' and gives 1 + 10 = 11.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) {
        return static_cast<int>(c - '0');
    }
    return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// Invalid bytes become U+FFFD one at a time, as the standard's UTF-8 decode without BOM does
// for the input it is given.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound for the length.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The loop moves i itself just on failure, so decode has to step past the bytes it
        // accepted.
        if (const auto c = utf8::decode(text, i)) {
            out.push_back(*c);
        } else {
            out.push_back(utf8::k_replacement);
            ++i;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        utf8::append(out, c);
    }
    return out;
}

// Percent-encode sets.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets build on each other: SpecialQuery and Path extend Query, and Userinfo extends Path. '%'
// is in none of them, so escapes already in the input pass through and are not encoded twice.
bool in_set(char32_t c, EncodeSet set) {
    // Controls, DEL and non-ASCII text are encoded in every set.
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            // The range from '[' to '^' also covers the backslash and ']'.
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// Writes one escape for each UTF-8 byte: U+00E9 is C3 A9 and becomes "%C3%A9", while a space
// becomes "%20".
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        // in_set is true for everything above 0x7E, so the cast to char loses nothing.
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string bytes;
    utf8::append(bytes, c);
    for (unsigned char byte : bytes) {
        out.push_back('%');
        out.push_back(k_hex[byte >> 4]);
        out.push_back(k_hex[byte & 0x0F]);
    }
}

// The result can hold any bytes, valid UTF-8 or not. A '%' without two hex digits after it is
// copied as it is, so "%41%4" gives "A%4".
std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(input[i + 2]))));
            // Skips the two digits, and the loop steps over the '%'. The output is not scanned
            // again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

// Applied directly to opaque hosts. '%' is missing from the list because those hosts keep their
// escapes.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// A domain has been percent-decoded before this test, so a '%' that is still there is an error:
// "a%25b" decodes to "a%b" and is refused.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv4 number parser: decimal, octal with a leading zero, or hexadecimal with "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    // The prefix sets the radix: "10" is 10, "010" is 8 and "0x10" is 16. A lone "0" is too short
    // for a prefix and is read as decimal.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // Reached with "0x" alone, which counts as zero.
    if (input.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
            digit = c - '0';
        }
        // Digits are still checked once the value has stopped growing, so a long number with a bad
        // digit at its end is refused. "08" fails here, since 8 is not an octal digit.
        if (digit < 0) {
            return std::nullopt;
        }
        // Anything above 2^32 fails later anyway; saturate instead of overflowing.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. "1.2."
// gives "1", "2" and "". The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Decides whether a host has to be an IPv4 address. Once this is true there is no way back to a
// domain: "example.1" goes to parse_ipv4 and is refused there.
bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    // One trailing dot is ignored, so "1.2.3.4." still counts. A single empty part means that the
    // input itself was empty.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    // Each part but the last stands for a single byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out.push_back('.');
        }
    }
    return out;
}

// Expects the text between the brackets and returns the address with brackets, in lower case and
// compressed. piece_index is the next free slot of the eight; compress is the slot just after the
// "::", if there was one.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : k_eof; };

    // A leading colon is valid just as the first half of "::". The "::" takes one slot itself, so
    // for "::1" the piece 1 first lands in slot 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != k_eof) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // The colon after a piece is consumed with that piece, so a colon at this place is the
        // second one of a "::". A second "::" would leave the lengths of the gaps undefined.
        if (at(pointer) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        // Stops after four digits; a fifth is then neither a colon nor the end, and the address is
        // refused below.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            // The digits just read as hex were the first decimal number of an embedded IPv4
            // address, so they are read again as decimal.
            pointer -= length;
            // The four IPv4 numbers fill two slots, so at least two must be free.
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(pointer) != k_eof) {
                std::optional<std::uint32_t> ipv4_piece;
                // Every number but the first needs a dot before it, and a fifth number is refused.
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::nullopt;
                }
                while (is_ascii_digit(at(pointer))) {
                    const std::uint32_t number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // Checked after each digit, which also keeps the value from overflowing on
                    // long input.
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                // Two numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The slot
                // moves on after the second and the fourth number.
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", is an error. In "1::" another colon follows,
            // and the next pass treats it as the compression.
            if (at(pointer) == k_eof) {
                return std::nullopt;
            }
        } else if (at(pointer) != k_eof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after the "::" to the end, last one first, and leaves zeros in the gap. For
    // "1::2" compress is 2 and piece_index 3, so one swap takes slot 2 to slot 7 and gives
    // 1,0,0,0,0,0,0,2.
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1;
    // Starting at 1 and comparing with > gives both rules: a lone zero doesn't qualify, and of two
    // equal runs the first one stays.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (i == best_start) {
            // The piece before has already written its own colon, so one more completes the "::".
            // At index 0 nothing stands before it and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[i];
        // Builds the digits from the lowest up, without leading zeros. The do loop runs once even
        // for zero, so a zero outside the chosen run is written as "0".
        do {
            piece.insert(piece.begin(), k_hex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
    return out;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// UTS #46 ToASCII, label by label. Plain ASCII labels only need lower-casing (no STD3 rules, no
// hyphen checks); labels with other text, and A-labels that must be checked, go to the platform.
std::optional<std::string> domain_to_ascii(std::string_view domain_utf8) {
    // The ideographic and full-width full stops separate labels like ".".
    std::u32string domain = decode_utf8(domain_utf8);
    for (char32_t& c : domain) {
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
            c = '.';
        }
        if (c == 0xFFFD) {
            return std::nullopt;  // invalid UTF-8 after percent-decoding, disallowed anyway
        }
    }
    std::string result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = domain.find(U'.', start);
        std::u32string_view label(domain.data() + start,
                                  (end == std::u32string::npos ? domain.size() : end) - start);
        const std::string text = encode_utf8(label);
        // The lowered copy is used for the prefix test too, so "XN--" is recognised in any case.
        const std::string lowered = lower_ascii(text);
        if (is_ascii(text) && !lowered.starts_with("xn--")) {
            result += lowered;
        } else {
            auto converted = idna_to_ascii(text);
            if (!converted) {
                return std::nullopt;
            }
            result += lower_ascii(*converted);
        }
        if (end == std::u32string::npos) {
            break;
        }
        result.push_back('.');
        start = end + 1;
    }
    // Only an empty result is refused here. Empty labels inside a domain, as in "a..b", are kept.
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

// Changes just A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The answer changes the parse in several places: with these schemes a backslash counts as a
// slash, hosts are handled as domains, and the path gets at least one segment. Expects the scheme
// in lower case.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// parse_url uses this to drop a redundant port and port_or_default to restore it, so both see the
// same table. "file" and unknown schemes have no default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool Url::special() const {
    return is_special_scheme(scheme);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    return port ? port : default_port(scheme);
}

// An opaque path is returned as it is. Otherwise each segment gets a slash in front, so an empty
// last segment produces the trailing slash: {"a", ""} gives "/a/", and no segments give "".
std::string Url::serialized_path() const {
    if (opaque_path) {
        return path;
    }
    std::string out;
    for (const auto& segment : segments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::path_and_query() const {
    std::string out = serialized_path();
    // A query that is present but empty still writes the "?", which keeps "/a?" distinct from
    // "/a".
    if (query) {
        out += "?" + *query;
    }
    return out;
}

std::string Url::href(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += "@";
        }
        out += *host;
        if (port) {
            out += ":" + std::to_string(*port);
        }
    }
    if (!host && !opaque_path && segments.size() > 1 && segments[0].empty()) {
        out += "/.";
    }
    out += path_and_query();
    if (!exclude_fragment && fragment) {
        out += "#" + *fragment;
    }
    return out;
}

// opaque is set for hosts of schemes that are not special. Such hosts are not lower-cased or
// decoded, while brackets mean IPv6 in both cases.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
    const std::u32string points = decode_utf8(input);
    if (!points.empty() && points.front() == '[') {
        if (points.back() != ']' || points.size() < 2) {
            return std::nullopt;
        }
        return parse_ipv6(std::u32string_view(points).substr(1, points.size() - 2));
    }
    if (opaque) {
        std::string out;
        for (char32_t c : points) {
            if (is_forbidden_host_code_point(c)) {
                return std::nullopt;
            }
            percent_encode(out, c, EncodeSet::C0Control);
        }
        return out;
    }
    // Decodes before the bytes are read as UTF-8, so escapes can spell out a character: "%C3%A9"
    // is handled like U+00E9.
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return std::nullopt;
    }
    // Checked after decoding and conversion, since either can bring such characters in: "a%2Fb"
    // has become "a/b" by now and is refused.
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

namespace {

// The states of parse_url. Each pass gives one code point to one state; a state that wants the
// next state to see the same code point moves the pointer back by one first.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// With normalized_only just "C:" matches, the form in which the parser stores a drive; without it
// "C|" matches too. This overload serves code points of the input, the next one the bytes of
// stored segments.
bool is_windows_drive_letter(std::u32string_view text, bool normalized_only) {
    return text.size() == 2 && is_ascii_alpha(text[0]) &&
           (text[1] == ':' || (!normalized_only && text[1] == '|'));
}

bool is_windows_drive_letter(std::string_view text, bool normalized_only) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || (!normalized_only && text[1] == '|'));
}

// The letter must stand alone or be followed by a separator: "C:" and "C|/x" match, "C:x" doesn't.
bool starts_with_windows_drive_letter(std::u32string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2), false)) {
        return false;
    }
    if (text.size() == 2) {
        return true;
    }
    const char32_t third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// percent_encode leaves "%2e" as it is, so an escaped dot arrives here in either case and has to
// be compared as such.
bool is_single_dot(std::string_view segment) {
    return segment == "." || lower_ascii(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
    const std::string lowered = lower_ascii(segment);
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.segments.size() == 1 &&
        is_windows_drive_letter(std::string_view(url.segments[0]), true)) {
        return;
    }
    if (!url.segments.empty()) {
        url.segments.pop_back();
    }
}

std::u32string trim_and_strip(std::string_view input) {
    std::u32string points = decode_utf8(input);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && points[begin] <= 0x20) {
        ++begin;
    }
    while (end > begin && points[end - 1] <= 0x20) {
        --end;
    }
    std::u32string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (points[i] != 0x09 && points[i] != 0x0A && points[i] != 0x0D) {
            out.push_back(points[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw_input, const Url* base) {
    const std::u32string input = trim_and_strip(raw_input);
    // Signed, because the pointer is compared with it and can be set to -1 for a restart.
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::SchemeStart;
    // Collects the current component. A state that finishes one must clear the buffer before the
    // next state starts to fill it; FileHost makes one deliberate exception.
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    auto starts_with_at = [&](std::ptrdiff_t from, std::u32string_view prefix) {
        // A position equal to the length is allowed and compares with an empty rest.
        return from >= 0 && from <= length &&
               std::u32string_view(input)
                   .substr(static_cast<std::size_t>(from))
                   .starts_with(prefix);
    };

    // The loop has no end condition of its own: it makes one pass beyond the input, in which c is
    // k_eof, so that each state can finish its component.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const char32_t c = pointer >= 0 && pointer < length ? input[pointer] : k_eof;
        const std::ptrdiff_t remaining = pointer + 1;
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --pointer;
                }
                break;

            case State::Scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(c));
                } else if (c == ':') {
                    url.scheme = encode_utf8(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (starts_with_at(remaining, U"/")) {
                        state = State::PathOrAuthority;
                        // Steps over the slash that was just tested, so PathOrAuthority sees the
                        // character after it.
                        ++pointer;
                    } else {
                        // No slash follows the scheme, as in "mailto:a": the rest is one path
                        // string that is not split into segments.
                        url.opaque_path = true;
                        url.path.clear();
                        state = State::OpaquePath;
                    }
                } else {
                    // What looked like a scheme was not one, as in "a/b". The input is read again
                    // from its start; the loop raises -1 to 0.
                    buffer.clear();
                    state = State::NoScheme;
                    pointer = -1;
                }
                break;

            case State::NoScheme:
                // An opaque base has no segments to resolve against, so just a new fragment can be
                // combined with it.
                if (base == nullptr || (base->opaque_path && c != '#')) {
                    return std::nullopt;
                }
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && starts_with_at(remaining, U"/")) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Relative:
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    // Everything but the fragment is taken from the base, and the branches below
                    // replace what the input overrides. Empty input therefore yields the base
                    // without its fragment.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.segments = base->segments;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != k_eof) {
                        // The input has a path of its own, so the old query goes and the last
                        // segment is replaced: "c" against "/a/b?q" gives "/a/c".
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // A single leading slash keeps the host of the base but not its path or query,
                    // so segments and query are left unset.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && starts_with_at(remaining, U"/")) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) {
                        // An earlier "@" turned out to belong to the credentials, so it is put
                        // back in escaped form: "a@b@h" gives the user name "a%40b" and the host
                        // h.
                        buffer.insert(0, U"%40");
                    }
                    at_sign_seen = true;
                    for (char32_t point : buffer) {
                        // The first colon separates user name and password. Later ones are part of
                        // the password and are encoded.
                        if (point == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, point,
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                           (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return std::nullopt;
                    }
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::Host:
                // Inside brackets a colon is part of an IPv6 address and doesn't start the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return std::nullopt;
                    }
                    auto host = parse_host(encode_utf8(buffer), !url.special());
                    if (!host) {
                        return std::nullopt;
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                           (url.special() && c == '\\')) {
                    // Leaves the delimiter to PathStart, which needs it to choose between path,
                    // query and fragment.
                    --pointer;
                    if (url.special() && buffer.empty()) {
                        return std::nullopt;
                    }
                    auto host = parse_host(encode_utf8(buffer), !url.special());
                    if (!host) {
                        return std::nullopt;
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer.push_back(c);
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(c);
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                           (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t digit : buffer) {
                            port = port * 10 + (digit - '0');
                            // Checked after each digit, so that a long run of digits can't
                            // overflow the sum.
                            if (port > 65535) {
                                return std::nullopt;
                            }
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                url.scheme = "file";
                // An empty host, not a missing one, so that href writes the "//".
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.segments = base->segments;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != k_eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(
                                std::u32string_view(input).substr(pointer))) {
                            shorten_path(url);
                        } else {
                            url.segments.clear();
                        }
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(
                                std::u32string_view(input).substr(std::min(pointer, length))) &&
                            !base->segments.empty() &&
                            is_windows_drive_letter(std::string_view(base->segments[0]), true)) {
                            url.segments.push_back(base->segments[0]);
                        }
                    }
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileHost:
                if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(std::u32string_view(buffer), false)) {
                        state = State::Path;  // the buffer becomes the first path segment
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(encode_utf8(buffer), false);
                        if (!host) {
                            return std::nullopt;
                        }
                        if (*host == "localhost") {
                            host = "";
                        }
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') {
                        --pointer;
                    }
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != k_eof) {
                    state = State::Path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            case State::Path:
                if (c == k_eof || c == '/' || (url.special() && c == '\\') || c == '?' ||
                    c == '#') {
                    // Tells whether more path follows. A dot segment at the very end must leave a
                    // trailing slash: "/a/.." gives "/" and "/a/." gives "/a/", which the empty
                    // segments added below provide.
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    // The buffer holds already encoded ASCII here.
                    const std::string segment = encode_utf8(buffer);
                    if (is_double_dot(segment)) {
                        shorten_path(url);
                        if (!slash) {
                            url.segments.emplace_back();
                        }
                    } else if (is_single_dot(segment) && !slash) {
                        url.segments.emplace_back();
                    } else if (!is_single_dot(segment)) {
                        std::string kept = segment;
                        // The first segment of a file path is stored as "C:" even if it was
                        // written as "C|"; shorten_path and the check of the base in FileSlash
                        // look for that form.
                        if (url.scheme == "file" && url.segments.empty() &&
                            is_windows_drive_letter(std::string_view(kept), false)) {
                            kept[1] = ':';
                        }
                        url.segments.push_back(std::move(kept));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    std::string encoded;
                    // Encoded as soon as it is read, so the buffer holds pure ASCII when the
                    // segment is compared with the dot forms.
                    percent_encode(encoded, c, EncodeSet::Path);
                    for (char e : encoded) {
                        buffer.push_back(static_cast<unsigned char>(e));
                    }
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != k_eof) {
                    // Just controls and non-ASCII text are encoded here; spaces and quotes in an
                    // opaque path stay as they are.
                    percent_encode(url.path, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#' || c == k_eof) {
                    // The two sets differ in the apostrophe, which is encoded for special schemes
                    // only.
                    const EncodeSet set =
                        url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                    for (char32_t point : buffer) {
                        // Whichever state leads here has set query to an empty string first, so
                        // the optional holds a value. The same goes for fragment below.
                        percent_encode(*url.query, point, set);
                    }
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::Fragment:
                if (c != k_eof) {
                    percent_encode(*url.fragment, c, EncodeSet::Fragment);
                }
                break;
        }
        if (pointer >= length) {
            break;
        }
    }
    return url;
}

}  // namespace parlivo::service
