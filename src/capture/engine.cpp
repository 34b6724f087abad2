#include "capture/engine.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "diag/log.hpp"

namespace parlivo::capture {

void SampleQueue::compact() {
    if (m_head == 0) {
        return;
    }
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
}

void SampleQueue::push(const std::uint8_t* data, std::size_t count) {
    compact();
    m_bytes.insert(m_bytes.end(), data, data + count);
}

void SampleQueue::push_zeros(std::size_t count) {
    compact();
    m_bytes.resize(m_bytes.size() + count, 0);
}

std::span<const std::uint8_t> SampleQueue::front(std::size_t count) const {
    return std::span<const std::uint8_t>(m_bytes).subspan(m_head, count);
}

void SampleQueue::pop(std::size_t count) {
    m_head += count;
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    }
}

void SampleQueue::clear() {
    m_bytes.clear();
    m_head = 0;
}

namespace {

struct DecimalByte {
    std::array<char, 3> digits;
    std::uint8_t length;
};

constexpr std::array<DecimalByte, 256> make_decimal_table() {
    std::array<DecimalByte, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        auto& entry = table[value];
        if (value >= 100) {
            entry.digits = {char('0' + value / 100), char('0' + value / 10 % 10),
                            char('0' + value % 10)};
            entry.length = 3;
        } else if (value >= 10) {
            entry.digits = {char('0' + value / 10), char('0' + value % 10), 0};
            entry.length = 2;
        } else {
            entry.digits = {char('0' + value), 0, 0};
            entry.length = 1;
        }
    }
    return table;
}

constexpr auto k_decimal = make_decimal_table();

void emit_state(EventSink& sink, std::string_view state, const std::string& device) {
    // A state event that cannot be delivered does not end the run.
    try {
        sink.emit_json("audio-state", audio_state_json(state, device));
    } catch (const std::exception&) {
    }
}

}  // namespace

void write_frame_json(std::span<const std::uint8_t> frame, std::string& out) {
    out.resize(frame.size() * 4 + 2);
    char* cursor = out.data();
    *cursor++ = '[';
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i != 0) {
            *cursor++ = ',';
        }
        const auto& entry = k_decimal[frame[i]];
        cursor = std::copy_n(entry.digits.data(), entry.length, cursor);
    }
    *cursor++ = ']';
    out.resize(static_cast<std::size_t>(cursor - out.data()));
}

std::string started_log_line(const CaptureNames& names) {
    return std::string(names.api) +
           " loopback started: pcm_s16le 16000Hz mono, frame=60ms/1920bytes";
}

std::string progress_log_line(const CaptureNames& names, std::uint64_t frames, std::uint64_t bytes,
                              std::size_t queued) {
    return std::string(names.api) + " frames=" + std::to_string(frames) +
           " bytes=" + std::to_string(bytes) + " queued=" + std::to_string(queued);
}

std::string audio_state_json(std::string_view state, const std::string& device) {
    return Json{{"state", state}, {"device", device}}.dump(-1, ' ', false,
                                                           Json::error_handler_t::replace);
}

std::string device_log_line(const CaptureNames& names, std::string_view device) {
    return std::string(names.api) + " capturing from \"" + std::string(device) + "\"";
}

std::string switch_log_line(const CaptureNames& names, const DeviceSwitch& change) {
    return std::string(names.api) + " default output changed: \"" + change.from + "\" -> \"" +
           change.to + "\"";
}

std::string source_log_line(const CaptureNames& names, std::string_view device,
                            std::uint64_t discontinuities) {
    return std::string(names.api) + " device=\"" + std::string(device) +
           "\" discontinuities=" + std::to_string(discontinuities);
}

std::expected<void, std::string> capture_routine(EventSink& sink, const std::atomic<bool>& running,
                                                 StartupSender& started, PacketSource& source,
                                                 const CaptureNames& names) {
    const auto bytes_per_frame = source.open();
    if (!bytes_per_frame) {
        return std::unexpected(bytes_per_frame.error());
    }
    SampleQueue queue;
    if (auto result = source.start(); !result) {
        return std::unexpected(result.error());
    }
    // The start command may have given up waiting; the report then goes nowhere.
    started.send({});
    diag::write_log_line(sink.identity(), started_log_line(names));
    diag::write_log_line(sink.identity(), device_log_line(names, source.device_name()));
    emit_state(sink, "capturing", source.device_name());

    std::uint64_t frame_count = 0;
    std::uint64_t byte_count = 0;
    std::uint64_t discontinuities = 0;
    std::string json;
    json.reserve(k_max_frame_json);

    while (running.load()) {
        const auto packet = source.read();
        if (!packet) {
            return std::unexpected(packet.error());
        }
        if (auto change = source.take_device_switch()) {
            diag::write_log_line(sink.identity(), switch_log_line(names, *change));
            emit_state(sink, "capturing", change->to);
        }
        if (packet->frames > 0) {
            discontinuities += packet->discontinuity ? 1 : 0;
            const std::size_t count = std::size_t{packet->frames} * *bytes_per_frame;
            if (packet->silent) {
                queue.push_zeros(count);
            } else {
                queue.push(packet->data, count);
            }
            if (auto result = source.release(packet->frames); !result) {
                return std::unexpected(result.error());
            }
        }
        // Every complete frame goes out in this pass, even when a stop has been asked for
        // meanwhile: the flag is looked at only before the next read.
        while (queue.size() >= k_frame_bytes) {
            write_frame_json(queue.front(k_frame_bytes), json);
            queue.pop(k_frame_bytes);
            ++frame_count;
            byte_count += k_frame_bytes;
            try {
                sink.emit_json("audio-frame", json);
            } catch (const std::exception& e) {
                return std::unexpected(std::string("发送音频帧失败: ") + e.what());
            }
            if (frame_count % k_progress_every == 0) {
                diag::write_log_line(sink.identity(), progress_log_line(names, frame_count,
                                                                        byte_count, queue.size()));
                diag::write_log_line(sink.identity(),
                                     source_log_line(names, source.device_name(), discontinuities));
            }
        }
        // A wake-up may have brought several packets: read on until the source has none
        // waiting, and only then sleep, so a backlog never outgrows the device's buffer.
        if (packet->frames == 0) {
            // No frame can be complete before the bytes it lacks have been played. Sleep
            // through most of that time instead of waking for every small packet (a sound
            // server hands them out every few milliseconds); the source's own wait covers the
            // rest, so a frame still goes out as soon as its last packet arrives.
            const auto lacking =
                std::chrono::milliseconds((k_frame_bytes - queue.size()) / k_bytes_per_ms);
            if (lacking > k_frame_slack && running.load()) {
                std::this_thread::sleep_for(lacking - k_frame_slack);
            }
            source.wait(k_packet_wait);
        }
    }

    if (auto result = source.stop(); !result) {
        return std::unexpected(result.error());
    }
    emit_state(sink, "stopped", source.device_name());
    // Less than one frame is left; it is dropped rather than padded.
    queue.clear();
    return {};
}

void capture_thread_entry(CaptureRun run) {
    name_current_thread(run.backend.names.thread);
    std::expected<void, std::string> outcome;
    // Nothing may escape a thread entry; an unexpected exception ends the run like any failure.
    try {
        // The source is created here and destroyed before the flag is cleared, so every audio
        // object lives and dies on this thread.
        auto source = run.backend.make_source();
        outcome =
            capture_routine(*run.sink, *run.running, run.routine_end, *source, run.backend.names);
    } catch (const std::exception& e) {
        outcome = std::unexpected(capture_failure(run.backend.names, e.what()));
    }
    if (!outcome) {
        run.entry_end.send(std::unexpected(outcome.error()));
        try {
            run.sink->emit_json(
                "audio-error",
                Json(outcome.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
        } catch (const std::exception&) {
        }
    }
    run.running->store(false);
}

}  // namespace parlivo::capture
