// System sound on Linux: records the monitor of the default output (sink) through libpulse,
// which PulseAudio and PipeWire's pulse layer both serve. The server converts whatever the sink
// mixes to 16 kHz mono s16le, as the Windows audio engine does for the WASAPI source.
//
// The source runs its own pa_mainloop on the capture thread, so no other thread touches the
// PulseAudio objects and wait() is the poll on the server's socket.
//
// The run follows the default output: the source subscribes to server and sink changes, and
// when the default sink changes, or the recorded sink goes away while another one exists, it
// connects a new stream to the new default's monitor and drops the old one. What the run makes
// of a lost stream and of a move is decided by DeviceFollow (capture/device_follow.hpp).

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "capture/device_follow.hpp"
#include "capture/packet_source.hpp"
#include "capture/source_pulse.hpp"

namespace parlivo::capture {

namespace {

constexpr const CaptureNames& k_names = k_pulse_names;
// Set-up steps that wait for the server give up after this long; the start command has
// stopped waiting by then anyway.
constexpr std::chrono::seconds k_server_timeout{5};
// About 20 ms per fragment keeps the delay from the sink to the page small.
constexpr pa_usec_t k_fragment_usec = 20'000;
constexpr pa_sample_spec k_sample_spec{.format = PA_SAMPLE_S16LE, .rate = 16000, .channels = 1};

std::string describe_pulse(int code) {
    return std::string(pa_strerror(code)) + " (pulse error " + std::to_string(code) + ")";
}

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamRelease {
    void operator()(pa_stream* stream) const {
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
    }
};
struct OperationRelease {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationRelease>;

using StreamPtr = std::unique_ptr<pa_stream, StreamRelease>;
using Clock = std::chrono::steady_clock;

// The default output as the server names it: its monitor is what gets recorded.
struct SinkTarget {
    std::string sink;
    std::string monitor;
    std::string description;
};

enum class Corked { Yes, No };

class PulseSource final : public FollowingSource {
  public:
    std::expected<std::uint32_t, std::string> open() override;
    std::expected<void, std::string> start() override;
    std::expected<Packet, std::string> read() override;
    std::expected<void, std::string> release(std::uint32_t frames) override;
    void wait(std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> stop() override;

  private:
    std::string failure(int code) const { return capture_failure(k_names, describe_pulse(code)); }
    int context_error() const {
        const int code = pa_context_errno(m_context.get());
        return code == PA_OK ? PA_ERR_UNKNOWN : code;
    }
    // One round of the main loop: poll for at most `timeout`, then dispatch what arrived.
    void iterate(std::chrono::microseconds timeout);
    // Runs the main loop until `done` answers true; fails on a time-out or a dead connection.
    template <class Done>
    std::expected<void, int> run_until(Done done);
    std::expected<void, int> finish(pa_operation* operation);
    std::expected<SinkTarget, int> default_target();
    std::expected<void, int> cork(bool corked);
    std::expected<StreamPtr, int> connect(const SinkTarget& target, Corked corked);
    // Looks up the default output and reports what it found: a move to it when one is due, or
    // that there is no output at all.
    void follow_default();
    std::expected<void, int> move_to(SinkTarget target);

    std::unique_ptr<pa_mainloop, MainloopFree> m_loop;
    std::unique_ptr<pa_context, ContextRelease> m_context;
    StreamPtr m_stream;
    SinkTarget m_target;
    // Set by the subscription when the server's default or its set of sinks changed.
    bool m_recheck = false;
};

void PulseSource::iterate(std::chrono::microseconds timeout) {
    if (pa_mainloop_prepare(m_loop.get(), static_cast<int>(timeout.count())) < 0 ||
        pa_mainloop_poll(m_loop.get()) < 0) {
        return;
    }
    pa_mainloop_dispatch(m_loop.get());
}

template <class Done>
std::expected<void, int> PulseSource::run_until(Done done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + k_server_timeout;
    while (true) {
        const auto state = pa_context_get_state(m_context.get());
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            return std::unexpected(context_error());
        }
        if (done()) {
            return {};
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return std::unexpected(PA_ERR_TIMEOUT);
        }
        iterate(std::chrono::ceil<std::chrono::microseconds>(left));
    }
}

std::expected<void, int> PulseSource::finish(pa_operation* raw) {
    if (raw == nullptr) {
        return std::unexpected(context_error());
    }
    OperationPtr operation(raw);
    return run_until(
        [&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
}

std::expected<SinkTarget, int> PulseSource::default_target() {
    struct ServerAnswer {
        std::optional<std::string> sink;
    } server;
    auto server_done = finish(pa_context_get_server_info(
        m_context.get(),
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* answer = static_cast<ServerAnswer*>(user);
            if (info != nullptr && info->default_sink_name != nullptr &&
                info->default_sink_name[0] != '\0') {
                answer->sink = info->default_sink_name;
            }
        },
        &server));
    if (!server_done) {
        return std::unexpected(server_done.error());
    }
    if (!server.sink) {
        return std::unexpected(PA_ERR_NOENTITY);  // no output device at all
    }

    struct SinkAnswer {
        std::optional<SinkTarget> target;
    } sink;
    auto sink_done = finish(pa_context_get_sink_info_by_name(
        m_context.get(), server.sink->c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* answer = static_cast<SinkAnswer*>(user);
            if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
                answer->target = SinkTarget{
                    .sink = info->name != nullptr ? info->name : "",
                    .monitor = info->monitor_source_name,
                    .description = info->description != nullptr && info->description[0] != '\0'
                                       ? info->description
                                       : (info->name != nullptr ? info->name : "")};
            }
        },
        &sink));
    if (!sink_done) {
        return std::unexpected(sink_done.error());
    }
    if (!sink.target) {
        return std::unexpected(PA_ERR_NOENTITY);  // the sink went away meanwhile
    }
    return std::move(*sink.target);
}

std::expected<void, int> PulseSource::cork(bool corked) {
    struct Answer {
        bool success = false;
    } answer;
    auto done = finish(pa_stream_cork(
        m_stream.get(), corked ? 1 : 0,
        [](pa_stream*, int success, void* user) {
            static_cast<Answer*>(user)->success = success != 0;
        },
        &answer));
    if (!done) {
        return done;
    }
    if (!answer.success) {
        return std::unexpected(context_error());
    }
    return {};
}

std::expected<std::uint32_t, std::string> PulseSource::open() {
    m_loop.reset(pa_mainloop_new());
    if (!m_loop) {
        return std::unexpected(init_failure(k_names, describe_pulse(PA_ERR_INTERNAL)));
    }

    // The server, then the default output's monitor: the device is chosen once, here.
    m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "Parlivo"));
    if (!m_context) {
        return std::unexpected(failure(PA_ERR_INTERNAL));
    }
    // A desktop session has its sound server running; the program never starts one itself.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(failure(context_error()));
    }
    if (auto ready =
            run_until([&] { return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY; });
        !ready) {
        return std::unexpected(failure(ready.error()));
    }
    // Subscribed before the default is looked up, so a change in between is not missed.
    pa_context_set_subscribe_callback(
        m_context.get(),
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* user) {
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
                static_cast<PulseSource*>(user)->m_recheck = true;
            }
        },
        this);
    if (auto subscribed = finish(
            pa_context_subscribe(m_context.get(),
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                     PA_SUBSCRIPTION_MASK_SINK),
                                 nullptr, nullptr));
        !subscribed) {
        return std::unexpected(failure(subscribed.error()));
    }
    auto target = default_target();
    if (!target) {
        return std::unexpected(failure(target.error()));
    }
    auto stream = connect(*target, Corked::Yes);
    if (!stream) {
        return std::unexpected(failure(stream.error()));
    }
    m_stream = std::move(*stream);
    m_follow.opened(FollowedDevice{.id = target->sink, .name = target->description});
    m_target = std::move(*target);
    m_recheck = false;
    return static_cast<std::uint32_t>(pa_frame_size(&k_sample_spec));
}

std::expected<StreamPtr, int> PulseSource::connect(const SinkTarget& target, Corked corked) {
    pa_channel_map mono;
    pa_channel_map_init_mono(&mono);
    StreamPtr stream(pa_stream_new(m_context.get(), "Parlivo system audio", &k_sample_spec, &mono));
    if (!stream) {
        return std::unexpected(context_error());
    }
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(-1);
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(k_fragment_usec, &k_sample_spec));
    // DONT_MOVE: when the sink goes away the server ends the stream instead of moving it to a
    // source of its own choosing; the source then moves to the new default output itself.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (corked == Corked::Yes) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    }
    if (pa_stream_connect_record(stream.get(), target.monitor.c_str(), &buffer, flags) < 0) {
        return std::unexpected(context_error());
    }
    if (auto ready = run_until([&] {
            const auto state = pa_stream_get_state(stream.get());
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                   state == PA_STREAM_TERMINATED;
        });
        !ready) {
        return std::unexpected(ready.error());
    }
    if (pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
        return std::unexpected(context_error());
    }
    return stream;
}

std::expected<void, int> PulseSource::move_to(SinkTarget target) {
    const auto began = Clock::now();
    // What the old stream still holds was recorded before the move: it becomes silence of the
    // same length rather than sound of the old device after the switch.
    std::size_t unread = 0;
    if (!m_follow.is_lost() && m_stream) {
        unread = pa_stream_readable_size(m_stream.get());
        if (unread == static_cast<std::size_t>(-1)) {
            unread = 0;
        }
    }
    m_stream.reset();
    auto stream = connect(target, Corked::No);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    m_stream = std::move(*stream);
    m_follow.moved_to(FollowedDevice{.id = target.sink, .name = target.description}, began,
                      Clock::now(),
                      static_cast<std::uint32_t>(unread / pa_frame_size(&k_sample_spec)));
    m_target = std::move(target);
    return {};
}

void PulseSource::follow_default() {
    m_recheck = false;
    auto target = default_target();
    if (!target) {
        if (target.error() == PA_ERR_NOENTITY) {
            m_follow.no_device();
        }
        // Otherwise the default names a sink that is gone already; the next change event tells
        // more.
        return;
    }
    if (!m_follow.worth_moving_to(target->sink)) {
        return;
    }
    if (auto moved = move_to(std::move(*target)); !moved) {
        // The old stream is gone with the failed move; a run not lost yet is lost from now.
        m_follow.lost(failure(moved.error()), Clock::now());
    }
}

std::expected<void, std::string> PulseSource::start() {
    if (auto started = cork(false); !started) {
        return std::unexpected(failure(started.error()));
    }
    return {};
}

std::expected<Packet, std::string> PulseSource::read() {
    if (!m_follow.is_lost() &&
        (!m_stream || pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)) {
        const auto state = pa_context_get_state(m_context.get());
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            return std::unexpected(failure(context_error()));
        }
        // The recorded sink went away; the server names the next default meanwhile.
        m_follow.lost(failure(context_error()), Clock::now());
        m_stream.reset();
        m_recheck = true;
    }
    if (m_recheck) {
        follow_default();
    }
    if (auto decided = m_follow.before_stream(Clock::now())) {
        return *decided;
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0) {
        return std::unexpected(failure(context_error()));
    }
    if (bytes == 0) {
        return Packet{};
    }
    // A hole in the recording (data is null) stands for silence of that length, so later frames
    // keep their place in time. The server hands out whole sample frames only.
    return Packet{.data = static_cast<const std::uint8_t*>(data),
                  .frames = static_cast<std::uint32_t>(bytes / pa_frame_size(&k_sample_spec)),
                  .silent = data == nullptr};
}

std::expected<void, std::string> PulseSource::release(std::uint32_t) {
    if (m_follow.release_silence()) {
        return {};
    }
    if (pa_stream_drop(m_stream.get()) < 0) {
        return std::unexpected(failure(context_error()));
    }
    return {};
}

void PulseSource::wait(std::chrono::milliseconds timeout) {
    // Data already in the stream's buffer counts as a signalled event: only poll the socket
    // without blocking, so a backlog is not held up by a full wait.
    const std::size_t readable = m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY
                                     ? pa_stream_readable_size(m_stream.get())
                                     : 0;
    if (readable > 0 || m_recheck) {
        iterate(std::chrono::microseconds(0));
        return;
    }
    iterate(timeout);
}

std::expected<void, std::string> PulseSource::stop() {
    if (!m_stream) {
        return {};  // stopped while between devices
    }
    if (auto stopped = cork(true); !stopped) {
        return std::unexpected(failure(stopped.error()));
    }
    return {};
}

}  // namespace

std::unique_ptr<PacketSource> make_pulse_source() {
    return std::make_unique<PulseSource>();
}

}  // namespace parlivo::capture
