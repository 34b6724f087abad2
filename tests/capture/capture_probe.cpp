// Runs one capture against the real audio system without windows, for the sound tests and the
// latency measurement.
//
//   capture-probe [--source NAME] [--seconds S] [--stop] [--measure]
//
// Prints one JSON line with the start command's answer ({"result":null} or {"error":"..."}),
// then every event as {"event":...,"payload":...} (frames are left out with --measure), then
// {"running":...} after S seconds. --stop stops the capture first and waits for its thread to
// end. --measure implies --stop and prints the delay from the read of a frame's last byte to the
// frame's arrival at the page, and the capture thread's processor time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/controller.hpp"
#include "capture/engine.hpp"
#include "probe_backends.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"

namespace {

using namespace parlivo;
using namespace parlivo::capture;
using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Timing {
    std::mutex mutex;
    std::uint64_t bytes = 0;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> reads;  // bytes read so far, when
    std::vector<Clock::time_point> arrivals;
    double cpu_start = 0;
    double cpu_end = 0;
    Clock::time_point wall_start;
    Clock::time_point wall_end;
};

// Notes when each packet was read and how much processor time the capture thread used.
class MeasuringSource final : public PacketSource {
  public:
    MeasuringSource(std::unique_ptr<PacketSource> inner, Timing& timing)
        : m_inner(std::move(inner)), m_timing(timing) {}

    std::expected<std::uint32_t, std::string> open() override { return m_inner->open(); }
    std::expected<void, std::string> start() override {
        std::lock_guard lock(m_timing.mutex);
        m_timing.cpu_start = thread_cpu_seconds();
        m_timing.wall_start = Clock::now();
        return m_inner->start();
    }
    std::expected<Packet, std::string> read() override {
        auto packet = m_inner->read();
        const auto now = Clock::now();
        if (packet && packet->frames > 0) {
            std::lock_guard lock(m_timing.mutex);
            m_timing.bytes += std::uint64_t{packet->frames} * 2;
            m_timing.reads.emplace_back(m_timing.bytes, now);
        }
        return packet;
    }
    std::expected<void, std::string> release(std::uint32_t frames) override {
        return m_inner->release(frames);
    }
    void wait(std::chrono::milliseconds timeout) override { m_inner->wait(timeout); }
    std::expected<void, std::string> stop() override {
        std::lock_guard lock(m_timing.mutex);
        m_timing.cpu_end = thread_cpu_seconds();
        m_timing.wall_end = Clock::now();
        return m_inner->stop();
    }

  private:
    std::unique_ptr<PacketSource> m_inner;
    Timing& m_timing;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void print_measurement(Timing& timing) {
    std::lock_guard lock(timing.mutex);
    std::vector<double> delays;
    std::size_t read_index = 0;
    for (std::size_t frame = 0; frame < timing.arrivals.size(); ++frame) {
        const std::uint64_t last_byte_end = (frame + 1) * k_frame_bytes;
        while (read_index < timing.reads.size() && timing.reads[read_index].first < last_byte_end) {
            ++read_index;
        }
        if (read_index == timing.reads.size()) {
            break;
        }
        const auto delay = timing.arrivals[frame] - timing.reads[read_index].second;
        delays.push_back(std::chrono::duration<double, std::milli>(delay).count());
    }
    const double wall = std::chrono::duration<double>(timing.wall_end - timing.wall_start).count();
    const double cpu = timing.cpu_end - timing.cpu_start;
    const auto over_5ms =
        std::count_if(delays.begin(), delays.end(), [](double d) { return d > 5; });
    Json summary{{"frames", timing.arrivals.size()},
                 {"frames_over_5ms", over_5ms},
                 {"seconds", wall},
                 {"latency_ms",
                  {{"median", percentile(delays, 0.5)},
                   {"p90", percentile(delays, 0.9)},
                   {"p99", percentile(delays, 0.99)},
                   {"max", percentile(delays, 1.0)}}},
                 {"capture_thread_cpu_percent", wall > 0 ? cpu / wall * 100 : 0}};
    std::cout << summary.dump() << '\n';
}

int usage() {
    std::cerr << "usage: capture-probe [--source NAME] [--seconds S] [--stop] [--measure]\n";
    return 2;
}

int run(int argc, char** argv) {
    std::string source = "platform";
    double seconds = 4;
    bool stop = false;
    bool measure = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (arg == "--stop") {
            stop = true;
        } else if (arg == "--measure") {
            measure = stop = true;
        } else {
            return usage();
        }
    }
    auto backend = probe::backend_named(source);
    if (!backend) {
        return usage();
    }

    Timing timing;
    bool ended = false;
    shell::HeadlessBackend shell_backend(
        {"main"}, [&](std::string_view, const std::string& message) {
            const bool frame = message.starts_with(R"({"event":"audio-frame")");
            if (measure && frame) {
                std::lock_guard lock(timing.mutex);
                timing.arrivals.push_back(Clock::now());
                return;
            }
            if (message.starts_with(R"({"event":"audio-error")") ||
                (message.starts_with(R"({"event":"audio-state")") &&
                 message.find(R"("state":"stopped")") != std::string::npos)) {
                ended = true;
            }
            std::cout << message << '\n';
        });
    App app(k_identity, shell_backend);
    CaptureState state;
    if (measure) {
        auto inner = backend->make_source;
        backend->make_source = [inner, &timing] {
            return std::make_unique<MeasuringSource>(inner(), timing);
        };
    }

    const auto started = start_system_audio(app, state, *backend);
    // Shown at once: the reader waits for it while the capture runs.
    std::cout << (started ? Json{{"result", nullptr}} : Json{{"error", started.error()}}).dump()
              << '\n'
              << std::flush;
    const auto listen =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    shell_backend.run(Clock::now() + listen);
    if (stop) {
        stop_system_audio(state);
    }
    if (stop || ended || !started) {
        // A stopping or failed thread clears its flag as its last step.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (state.running() && Clock::now() < deadline) {
            shell_backend.run(Clock::now() + std::chrono::milliseconds(20));
        }
    }
    shell_backend.run(Clock::now() + std::chrono::milliseconds(20));
    std::cout << Json{{"running", state.running()}}.dump() << '\n';
    if (measure) {
        print_measurement(timing);
    }
    // A capture left running ends with the process, as in the app: leave without tearing down
    // the application handle under its feet.
    std::cout.flush();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "capture-probe: " << e.what() << '\n';
        return 1;
    }
}
