// Emitting one 60 ms audio frame (1920 bytes) to both pages: building its JSON text, and the
// hand-over to a UI thread that gives it to two pages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <thread>

#include "capture/engine.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"

namespace {

using namespace parlivo;

std::vector<std::uint8_t> noise_frame() {
    std::vector<std::uint8_t> frame(1920);
    std::mt19937 random(42);
    for (auto& byte : frame) {
        byte = static_cast<std::uint8_t>(random());
    }
    return frame;
}

void frame_json(benchmark::State& state) {
    const auto frame = noise_frame();
    std::string text;
    for (auto _ : state) {
        text.clear();
        capture::write_frame_json(frame, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(frame_json);

// From the capture thread's emit until both pages have the message, with a real UI thread.
void emit_frame_to_two_pages(benchmark::State& state) {
    const auto frame = noise_frame();
    std::atomic<std::uint64_t> delivered{0};
    shell::HeadlessBackend backend({"main", "overlay"},
                                   [&](std::string_view, const std::string& message) {
                                       benchmark::DoNotOptimize(message.data());
                                       delivered.fetch_add(1, std::memory_order_release);
                                   });
    App app(k_identity, backend);
    std::thread ui([&] { backend.run(std::nullopt); });
    std::string text;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        text.clear();
        capture::write_frame_json(frame, text);
        app.emit_json("audio-frame", text);
        expected += 2;
        while (delivered.load(std::memory_order_acquire) < expected) {
        }
    }
    backend.request_exit(0);
    ui.join();
}
BENCHMARK(emit_frame_to_two_pages)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
