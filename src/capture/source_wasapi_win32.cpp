// System sound on Windows: shared-mode, event-driven WASAPI loopback capture of the default
// output device. The audio engine converts its mix to 16 kHz mono s16le (AUTOCONVERTPCM), so
// the packets arrive in the format the page sends on.

// initguid.h first, so the GUIDs of the headers below are defined here rather than declared.
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <array>
#include <memory>

#include "capture/packet_source.hpp"
#include "capture/source_wasapi.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"

namespace parlivo::capture {

namespace {

constexpr const CaptureNames& k_names = k_wasapi_names;

// LOOPBACK | EVENTCALLBACK | SRC_DEFAULT_QUALITY | AUTOCONVERTPCM
constexpr DWORD k_loopback_flags = 0x88060000;
static_assert(k_loopback_flags ==
              (AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
               AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM));
constexpr DWORD k_capture_flags = k_loopback_flags & ~DWORD{AUDCLNT_STREAMFLAGS_LOOPBACK};

struct AudclntText {
    std::uint32_t code;
    const char* text;
};

// FormatMessage knows none of the audio client's codes.
constexpr std::array k_audclnt_texts = {
    AudclntText{0x88890001, "The audio stream has not been initialized."},
    AudclntText{0x88890002, "The audio stream has already been initialized."},
    AudclntText{0x88890003, "The audio endpoint is not of the type this operation needs."},
    AudclntText{0x88890004,
                "The audio endpoint device has been unplugged, disabled, removed or "
                "reconfigured."},
    AudclntText{0x88890005, "The audio stream was not stopped."},
    AudclntText{0x88890006, "The requested buffer is too large."},
    AudclntText{0x88890007, "A previous buffer request is still outstanding."},
    AudclntText{0x88890008, "The audio engine does not support the requested format."},
    AudclntText{0x88890009, "The buffer size is not valid."},
    AudclntText{0x8889000A, "The audio endpoint device is already in use."},
    AudclntText{0x8889000B, "A buffer operation is pending."},
    AudclntText{0x8889000C, "The thread is not registered."},
    AudclntText{0x8889000E, "Exclusive mode is not allowed on this device."},
    AudclntText{0x8889000F, "The audio endpoint could not be created."},
    AudclntText{0x88890010, "The Windows audio service is not running."},
    AudclntText{0x88890011, "The audio stream was not initialized for event-driven buffering."},
    AudclntText{0x88890012, "The device supports exclusive mode only."},
    AudclntText{0x88890013, "The buffer duration and the period are not equal."},
    AudclntText{0x88890014, "No event handle was set for the event-driven audio stream."},
    AudclntText{0x88890015, "The buffer size is incorrect."},
    AudclntText{0x88890016, "The buffer size could not be set."},
    AudclntText{0x88890017, "The audio stream exceeded its processing time."},
    AudclntText{0x88890018, "The audio engine could not provide the buffer."},
    AudclntText{0x88890019, "The buffer size is not aligned."},
    AudclntText{0x88890020, "The device period is not valid."},
    AudclntText{0x88890021, "The stream flags are not valid."},
    AudclntText{0x88890022, "The audio endpoint does not support offloading."},
    AudclntText{0x88890023, "The audio endpoint has no offload resources left."},
    AudclntText{0x88890024, "The audio endpoint supports offloaded streams only."},
    AudclntText{0x88890025, "The audio endpoint does not support offloaded streams."},
    AudclntText{0x88890026, "The audio resources have been invalidated."},
    AudclntText{0x88890027, "The audio endpoint does not support raw mode."},
    AudclntText{0x88890028, "The audio engine's periodicity is locked."},
    AudclntText{0x88890029, "The audio engine's format is locked."},
    AudclntText{0x88890030, "Head tracking is enabled."},
    AudclntText{0x88890040, "Head tracking is not supported."},
};

using platform::ComPtr;
using EventHandle = platform::Handle;

WAVEFORMATEXTENSIBLE requested_format() {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 1;
    format.Format.nSamplesPerSec = 16000;
    format.Format.nAvgBytesPerSec = 32000;
    format.Format.nBlockAlign = 2;
    format.Format.wBitsPerSample = 16;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = SPEAKER_FRONT_LEFT;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

class WasapiSource final : public PacketSource {
  public:
    explicit WasapiSource(WasapiEndpoint endpoint) : m_endpoint(endpoint) {}
    // Members go in reverse order of declaration: the capture client, the event, the audio
    // client, the device, then the enumerator. COM stays initialised for the thread.
    ~WasapiSource() override = default;

    std::expected<std::uint32_t, std::string> open() override;
    std::expected<void, std::string> start() override;
    std::expected<Packet, std::string> read() override;
    std::expected<void, std::string> release(std::uint32_t frames) override;
    void wait(std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> stop() override;

  private:
    static std::unexpected<std::string> failure(HRESULT code) {
        return std::unexpected(capture_failure(k_names, describe_audio_error(code)));
    }

    WasapiEndpoint m_endpoint;
    ComPtr<IMMDeviceEnumerator> m_enumerator;
    ComPtr<IMMDevice> m_device;
    ComPtr<IAudioClient> m_client;
    EventHandle m_event;
    ComPtr<IAudioCaptureClient> m_capture;
};

std::expected<std::uint32_t, std::string> WasapiSource::open() {
    // Any success code, including S_FALSE for a thread that is already initialised, will do.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        return std::unexpected(init_failure(k_names, describe_audio_error(hr)));
    }
    hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                          m_enumerator.put_void());
    if (FAILED(hr)) {
        return failure(hr);
    }
    const bool loopback = m_endpoint == WasapiEndpoint::DefaultRenderLoopback;
    hr = m_enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole,
                                               m_device.put());
    if (FAILED(hr)) {
        return failure(hr);
    }
    hr = m_device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, m_client.put_void());
    if (FAILED(hr)) {
        return failure(hr);
    }
    WAVEFORMATEXTENSIBLE format = requested_format();
    REFERENCE_TIME default_period = 0;
    REFERENCE_TIME minimum_period = 0;
    hr = m_client->GetDevicePeriod(&default_period, &minimum_period);
    if (FAILED(hr)) {
        return failure(hr);
    }
    hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                              loopback ? k_loopback_flags : k_capture_flags, minimum_period, 0,
                              reinterpret_cast<WAVEFORMATEX*>(&format), nullptr);
    if (FAILED(hr)) {
        return failure(hr);
    }
    m_event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_event) {
        return failure(HRESULT_FROM_WIN32(GetLastError()));
    }
    hr = m_client->SetEventHandle(m_event.get());
    if (FAILED(hr)) {
        return failure(hr);
    }
    hr = m_client->GetService(IID_IAudioCaptureClient, m_capture.put_void());
    if (FAILED(hr)) {
        return failure(hr);
    }
    return format.Format.nBlockAlign;
}

std::expected<void, std::string> WasapiSource::start() {
    if (const HRESULT hr = m_client->Start(); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

std::expected<Packet, std::string> WasapiSource::read() {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device_position = 0;
    UINT64 counter_position = 0;
    // AUDCLNT_S_BUFFER_EMPTY is a success code with a frame count of 0.
    const HRESULT hr =
        m_capture->GetBuffer(&data, &frames, &flags, &device_position, &counter_position);
    if (FAILED(hr)) {
        return failure(hr);
    }
    return Packet{
        .data = data, .frames = frames, .silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0};
}

std::expected<void, std::string> WasapiSource::release(std::uint32_t frames) {
    if (const HRESULT hr = m_capture->ReleaseBuffer(frames); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

void WasapiSource::wait(std::chrono::milliseconds timeout) {
    WaitForSingleObject(m_event.get(), static_cast<DWORD>(timeout.count()));
}

std::expected<void, std::string> WasapiSource::stop() {
    if (const HRESULT hr = m_client->Stop(); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

}  // namespace

std::string describe_audio_error(long code) {
    const auto unsigned_code = static_cast<std::uint32_t>(code);
    std::string text = platform::system_message(unsigned_code);
    if (text.empty()) {
        for (const auto& entry : k_audclnt_texts) {
            if (entry.code == unsigned_code) {
                text = entry.text;
                break;
            }
        }
    }
    return describe_code(text, unsigned_code);
}

std::unique_ptr<PacketSource> make_wasapi_source(WasapiEndpoint endpoint) {
    return std::make_unique<WasapiSource>(endpoint);
}

}  // namespace parlivo::capture
