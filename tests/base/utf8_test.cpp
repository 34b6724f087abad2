// The one UTF-8 codec that the URL parser and the credential text conversions share.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace parlivo::utf8 {
namespace {

TEST(Utf8, DecodesOneCodePointOrRefusesWithoutMoving) {
    struct Case {
        std::string_view text;
        std::optional<char32_t> point;
        std::size_t length;  // bytes consumed when decoded
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC2\x80", 0x80, 2},
        {"\xE4\xB8\xAD", U'中', 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", std::nullopt, 0},              // a continuation byte alone
        {"\xC0\xAF", std::nullopt, 0},          // overlong, refused by its lead byte
        {"\xE0\x80\xAF", std::nullopt, 0},      // overlong three-byte form
        {"\xF0\x80\x80\xAF", std::nullopt, 0},  // overlong four-byte form
        {"\xED\xA0\x80", std::nullopt, 0},      // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", std::nullopt, 0},
        {"\xE4\xB8", std::nullopt, 0},  // truncated
        {"\xE4"
         "A\xAD",
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        EXPECT_EQ(decode(c.text, i), c.point) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(i, c.length) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Utf8, EncodesWhatItDecodes) {
    for (const char32_t point : {U'A', char32_t{0x7FF}, char32_t{0x800}, U'中', char32_t{0xFFFD},
                                 char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string text;
        append(text, point);
        std::size_t i = 0;
        EXPECT_EQ(decode(text, i), point) << static_cast<unsigned>(point);
        EXPECT_EQ(i, text.size());
    }
}

TEST(Utf8, ValidityCoversTheWholeText) {
    EXPECT_TRUE(valid(""));
    EXPECT_TRUE(valid("plain \xE4\xB8\xAD\xF0\x9F\x98\x80 text"));
    EXPECT_FALSE(valid("ends in a half \xE4\xB8"));
    EXPECT_FALSE(valid("\xED\xA0\x80 surrogate"));
}

}  // namespace
}  // namespace parlivo::utf8
