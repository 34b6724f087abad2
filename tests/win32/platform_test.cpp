// The Windows helpers every backend shares: text conversion, error texts, handle owners.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::platform {
namespace {

// What the system's strict decoder makes of the text: the units, or nothing for invalid UTF-8.
std::optional<std::wstring> system_units(std::string_view text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size);
    return out;
}

TEST(Text, ExactConversionAgreesWithTheSystemDecoder) {
    // The transport and the domain-name lookup used the system's decoder before; they must accept
    // and refuse the same texts now.
    const std::vector<std::string> cases = {
        "",
        "parlivo.localhost",
        "bücher.example",
        "中文字幕",
        "\xF0\x9F\x98\x80",  // outside the basic plane: a surrogate pair
        "\xC0\x80",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xE4\xB8",          // cut short
        "\x80",              // a lone continuation byte
        "\xFF",
        std::string("a\0b", 3),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(to_wide_exact(text), system_units(text)) << "case of " << text.size() << " bytes";
    }
}

TEST(Text, RoundTripsAndReplacesWhatIsNotText) {
    for (const std::string text : {"", "abc", "打开设置", "\xF0\x9F\x98\x80 ok"}) {
        EXPECT_EQ(to_utf8(to_wide(text)), text);
    }
    EXPECT_NE(to_wide("a\xFF"
                      "b")
                  .find(L'\xFFFD'),
              std::wstring::npos);
    EXPECT_EQ(to_utf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(DescribeHresult, CodeThenTheSystemsTextWithoutItsEnding) {
    const std::string text = describe_hresult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(text.starts_with("0x80070002 (")) << text;
    ASSERT_TRUE(text.ends_with(")")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text[text.size() - 2], '.');
    EXPECT_NE(text[text.size() - 2], ' ');

    EXPECT_EQ(describe_hresult(static_cast<HRESULT>(0x8889FFFF)), "0x8889FFFF");
    EXPECT_EQ(system_message(0x8889FFFF), "");
}

bool is_open(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(Handle, ClosesWhatItOwnsOnceAndNothingElse) {
    HANDLE raw = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        Handle first(raw);
        Handle second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    HANDLE kept = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        Handle released(kept);
        EXPECT_EQ(released.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    CloseHandle(kept);

    // CreateFileW's failure value owns nothing.
    Handle failed(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace parlivo::platform
