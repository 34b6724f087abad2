// System sound on Windows: shared-mode WASAPI loopback capture of the default output device.
// The audio engine converts its mix to 16 kHz mono s16le (AUTOCONVERTPCM), so the packets
// arrive in the format the page sends on.
//
// The run follows the default output: a notification client marks a change of the default
// render device (console or multimedia role) and wakes the capture thread, which then opens a
// stream on the new default itself, so every audio object stays on that thread. A stream whose
// device went away (AUDCLNT_E_DEVICE_INVALIDATED) moves the same way. What the run makes of a
// lost stream and of a move is decided by DeviceFollow (capture/device_follow.hpp). Event-driven
// loopback gets no events before Windows 10 1703, so there the source pulls every 10 ms instead.

// initguid.h first, so the GUIDs of the headers below are defined here rather than declared.
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/device_follow.hpp"
#include "capture/packet_source.hpp"
#include "capture/source_wasapi.hpp"
#include "capture/wasapi_watch.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::capture {

namespace {

constexpr const CaptureNames& k_names = k_wasapi_names;

// LOOPBACK | EVENTCALLBACK | SRC_DEFAULT_QUALITY | AUTOCONVERTPCM
constexpr DWORD k_loopback_flags = 0x88060000;
static_assert(k_loopback_flags ==
              (AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
               AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM));
constexpr DWORD k_capture_flags = k_loopback_flags & ~DWORD{AUDCLNT_STREAMFLAGS_LOOPBACK};
static_assert(k_default_render_loopback.flow == eRender && k_default_render_loopback.loopback);
// The shared-mode buffer holds about 100 ms (100-ns units), so a late wake-up loses nothing.
constexpr REFERENCE_TIME k_buffer_duration = 1'000'000;
// Without events (before Windows 10 1703) the buffer is pulled this often.
constexpr std::chrono::milliseconds k_pull_interval{10};
// Windows 10 1703, the first build that signals events for loopback streams.
constexpr DWORD k_loopback_events_build = 15063;
constexpr HRESULT k_not_found = static_cast<HRESULT>(0x80070490);  // E_NOTFOUND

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

// Bytes in one frame of the stream: one 16-bit sample of the one channel.
constexpr std::uint32_t k_frame_size = 2;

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

std::string utf8(const wchar_t* text) {
    return text == nullptr ? std::string() : platform::to_utf8(text);
}

std::wstring device_id(IMMDevice* device) {
    platform::CoTaskString id;
    if (FAILED(device->GetId(id.put()))) {
        return {};
    }
    return std::wstring(id.view());
}

std::string friendly_name(IMMDevice* device) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) {
        return {};
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) {
        name = utf8(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

DWORD windows_build() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return 0;
    }
    auto* address = reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (address == nullptr) {
        return 0;
    }
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (reinterpret_cast<GetVersion>(address)(&info) != 0) {
        return 0;
    }
    return info.dwMajorVersion > 10 ? k_loopback_events_build : info.dwBuildNumber;
}

bool device_lost(HRESULT hr) {
    return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == static_cast<HRESULT>(0x88890026);
}

// One device's stream: released together, capture client first.
struct DeviceStream {
    std::wstring id;
    std::string name;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
};

enum class Delivery { Events, TimedPull };

class WasapiSource final : public FollowingSource {
  public:
    explicit WasapiSource(WasapiEndpoint endpoint) : m_endpoint(endpoint) {}
    // Members go in reverse order of declaration: the stream (capture client, audio client,
    // device), the watch's registration, the event, then the enumerator. COM stays initialised
    // for the thread.
    ~WasapiSource() override = default;

    std::expected<std::uint32_t, std::string> open() override;
    std::expected<void, std::string> start() override;
    std::expected<Packet, std::string> read() override;
    std::expected<void, std::string> release(std::uint32_t frames) override;
    void wait(std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> stop() override;

  private:
    using Clock = std::chrono::steady_clock;

    static std::unexpected<std::string> failure(HRESULT code) {
        return std::unexpected(capture_failure(k_names, describe_audio_error(code)));
    }
    EDataFlow flow() const { return static_cast<EDataFlow>(m_endpoint.flow); }
    std::expected<DeviceStream, HRESULT> open_stream(ComPtr<IMMDevice> device);
    // Looks up the default device and reports what it found: a move to it when one is due, or
    // that there is no device at all.
    void follow_default();
    void lose_device(HRESULT hr);

    WasapiEndpoint m_endpoint;
    Delivery m_delivery = Delivery::Events;
    ComPtr<IMMDeviceEnumerator> m_enumerator;
    EventHandle m_event;
    WatchRegistration m_watch;
    DeviceStream m_stream;
};

std::expected<DeviceStream, HRESULT> WasapiSource::open_stream(ComPtr<IMMDevice> device) {
    DeviceStream stream;
    HRESULT hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, stream.client.put_void());
    if (FAILED(hr)) {
        return std::unexpected(hr);
    }
    WAVEFORMATEXTENSIBLE format = requested_format();
    REFERENCE_TIME default_period = 0;
    REFERENCE_TIME minimum_period = 0;
    hr = stream.client->GetDevicePeriod(&default_period, &minimum_period);
    if (FAILED(hr)) {
        return std::unexpected(hr);
    }
    DWORD flags = m_endpoint.loopback ? k_loopback_flags : k_capture_flags;
    if (m_delivery == Delivery::TimedPull) {
        flags &= ~DWORD{AUDCLNT_STREAMFLAGS_EVENTCALLBACK};
    }
    hr = stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags,
                                   std::max(k_buffer_duration, minimum_period), 0,
                                   reinterpret_cast<WAVEFORMATEX*>(&format), nullptr);
    if (FAILED(hr)) {
        return std::unexpected(hr);
    }
    if (m_delivery == Delivery::Events) {
        hr = stream.client->SetEventHandle(m_event.get());
        if (FAILED(hr)) {
            return std::unexpected(hr);
        }
    }
    hr = stream.client->GetService(IID_IAudioCaptureClient, stream.capture.put_void());
    if (FAILED(hr)) {
        return std::unexpected(hr);
    }
    stream.id = device_id(device.get());
    stream.name = friendly_name(device.get());
    stream.device = std::move(device);
    return stream;
}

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
    if (m_endpoint.loopback && windows_build() < k_loopback_events_build) {
        m_delivery = Delivery::TimedPull;
    }
    // The event wakes the thread for data (event delivery) and for device changes (both).
    m_event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_event) {
        return failure(HRESULT_FROM_WIN32(GetLastError()));
    }
    // Registered before the default is looked up, so a change in between is not missed. Without
    // the watch the run still moves when its device goes away.
    m_watch.register_with(m_enumerator.get(), flow(), m_event.get());

    ComPtr<IMMDevice> device;
    hr = m_enumerator->GetDefaultAudioEndpoint(flow(), eConsole, device.put());
    if (FAILED(hr)) {
        return failure(hr);
    }
    auto stream = open_stream(std::move(device));
    if (!stream) {
        return failure(stream.error());
    }
    m_stream = std::move(*stream);
    m_follow.opened(FollowedDevice{.id = platform::to_utf8(m_stream.id), .name = m_stream.name});
    m_watch.take_change();
    return k_frame_size;
}

std::expected<void, std::string> WasapiSource::start() {
    if (const HRESULT hr = m_stream.client->Start(); FAILED(hr)) {
        return failure(hr);
    }
    return {};
}

void WasapiSource::lose_device(HRESULT hr) {
    m_follow.lost(capture_failure(k_names, describe_audio_error(hr)), Clock::now());
    m_stream.capture.reset();
    m_stream.client.reset();
}

void WasapiSource::follow_default() {
    ComPtr<IMMDevice> device;
    const HRESULT hr = m_enumerator->GetDefaultAudioEndpoint(flow(), eConsole, device.put());
    if (FAILED(hr)) {
        if (hr == k_not_found) {
            m_follow.no_device();
        }
        return;
    }
    if (!m_follow.worth_moving_to(platform::to_utf8(device_id(device.get())))) {
        return;
    }
    const auto began = Clock::now();
    auto stream = open_stream(std::move(device));
    if (!stream) {
        return;  // the next change, or the end of the grace time, decides
    }
    if (FAILED(stream->client->Start())) {
        return;
    }
    if (m_stream.client) {
        m_stream.client->Stop();
    }
    m_follow.moved_to(FollowedDevice{.id = platform::to_utf8(stream->id), .name = stream->name},
                      began, Clock::now());
    m_stream = std::move(*stream);
}

std::expected<Packet, std::string> WasapiSource::read() {
    if (m_watch.take_change() || m_follow.is_lost()) {
        follow_default();
    }
    if (auto decided = m_follow.before_stream(Clock::now())) {
        return *decided;
    }
    // Every packet waiting is read before the engine sleeps again.
    UINT32 next = 0;
    HRESULT hr = m_stream.capture->GetNextPacketSize(&next);
    if (SUCCEEDED(hr) && next == 0) {
        return Packet{};
    }
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device_position = 0;
    UINT64 counter_position = 0;
    if (SUCCEEDED(hr)) {
        // AUDCLNT_S_BUFFER_EMPTY is a success code with a frame count of 0.
        hr = m_stream.capture->GetBuffer(&data, &frames, &flags, &device_position,
                                         &counter_position);
    }
    if (FAILED(hr)) {
        if (!device_lost(hr)) {
            return failure(hr);
        }
        lose_device(hr);
        return read();
    }
    return Packet{.data = data,
                  .frames = frames,
                  .silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0,
                  .discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0};
}

std::expected<void, std::string> WasapiSource::release(std::uint32_t frames) {
    if (m_follow.release_silence()) {
        return {};
    }
    if (const HRESULT hr = m_stream.capture->ReleaseBuffer(frames); FAILED(hr)) {
        if (device_lost(hr)) {
            lose_device(hr);
            return {};
        }
        return failure(hr);
    }
    return {};
}

void WasapiSource::wait(std::chrono::milliseconds timeout) {
    // The engine waits only once a read found nothing waiting. Device changes set the event too.
    if (m_delivery == Delivery::TimedPull || m_follow.is_lost()) {
        timeout = std::min(timeout, std::chrono::milliseconds(k_pull_interval));
    }
    WaitForSingleObject(m_event.get(), static_cast<DWORD>(timeout.count()));
}

std::expected<void, std::string> WasapiSource::stop() {
    if (!m_stream.client) {
        return {};  // stopped while between devices
    }
    if (const HRESULT hr = m_stream.client->Stop(); FAILED(hr)) {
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
