// Texts for Windows failure codes, as the WASAPI source writes them into its messages, and the
// watch that lets a run follow the default output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <mmdeviceapi.h>

#include "capture/source_wasapi.hpp"

namespace parlivo::capture {
namespace {

using ::testing::EndsWith;

TEST(DescribeHresult, AudioClientCodesUseOurOwnTexts) {
    struct Case {
        long code;
        std::string text;
    };
    const Case cases[] = {
        {static_cast<long>(0x88890004),
         "The audio endpoint device has been unplugged, disabled, removed or reconfigured. "
         "(0x88890004)"},
        {static_cast<long>(0x88890003),
         "The audio endpoint is not of the type this operation needs. (0x88890003)"},
        {static_cast<long>(0x88890008),
         "The audio engine does not support the requested format. (0x88890008)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_audio_error(c.code), c.text);
    }
}

TEST(DescribeHresult, SystemCodesUseTheSystemsText) {
    // E_NOTFOUND, what GetDefaultAudioEndpoint answers when there is no device: the system's
    // text, one blank, the code; no line break left over from the system's text.
    const std::string text = describe_audio_error(static_cast<long>(0x80070490));
    const std::string code = " (0x80070490)";
    ASSERT_GT(text.size(), code.size() + 1);
    EXPECT_THAT(text, EndsWith(code));
    EXPECT_NE(text[text.size() - code.size() - 1], ' ');
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(DescribeHresult, ACodeWithoutTextStandsAlone) {
    EXPECT_EQ(describe_audio_error(static_cast<long>(0x8889FFFF)), "(0x8889FFFF)");
}

TEST(DefaultDeviceWatch, AsksForAMoveOnlyForTheDefaultOutputOfTheConsoleOrMultimediaRole) {
    struct Case {
        EDataFlow flow;
        ERole role;
        WatchAnswer answer;
    };
    const Case cases[] = {
        {eRender, eConsole, WatchAnswer::MoveRequested},
        {eRender, eMultimedia, WatchAnswer::MoveRequested},
        {eRender, eCommunications, WatchAnswer::Ignored},
        {eCapture, eConsole, WatchAnswer::Ignored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watch_default_change(c.flow, c.role), c.answer) << c.flow << "/" << c.role;
    }
}

TEST(DefaultDeviceWatch, RegistersWithTheSystemsDeviceEnumerator) {
    const auto registered = register_watch_once();
    EXPECT_TRUE(registered.has_value()) << std::hex << (registered ? 0 : registered.error());
}

}  // namespace
}  // namespace parlivo::capture
