// Texts for Windows failure codes, as the WASAPI source writes them into its messages, and the
// watch that lets a run follow the default output.

// initguid.h first, so the device interfaces' GUIDs are defined here too.
#include <initguid.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <mmdeviceapi.h>

#include "capture/source_wasapi.hpp"
#include "capture/wasapi_watch.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/handle.hpp"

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
        bool move;
    };
    const Case cases[] = {
        {eRender, eConsole, true},
        {eRender, eMultimedia, true},
        {eRender, eCommunications, false},
        {eCapture, eConsole, false},
    };
    for (const auto& c : cases) {
        // A fresh watch of a render-loopback run, told one change as the system would tell it.
        platform::Handle wake(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        auto* watch = new DefaultDeviceWatch(eRender, wake.get());
        watch->OnDefaultDeviceChanged(c.flow, c.role, L"{0.0.0.00000000}.{test}");
        EXPECT_EQ(watch->take_change(), c.move) << c.flow << "/" << c.role;
        // A requested move also wakes the capture thread.
        EXPECT_EQ(WaitForSingleObject(wake.get(), 0) == WAIT_OBJECT_0, c.move)
            << c.flow << "/" << c.role;
        watch->Release();
    }
}

TEST(DefaultDeviceWatch, RegistersWithTheSystemsDeviceEnumerator) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                  IID_IMMDeviceEnumerator, enumerator.put_void());
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    platform::Handle wake(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    WatchRegistration registration;
    hr = registration.register_with(enumerator.get(), eRender, wake.get());
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
}

}  // namespace
}  // namespace parlivo::capture
