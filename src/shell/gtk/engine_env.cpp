#include "shell/gtk/engine_env.hpp"

#include <malloc.h>

#include <array>
#include <string_view>

namespace parlivo::shell::gtk {

namespace {

struct Tuning {
    const char* name;
    const char* value;
};

// The allocator threshold, as the C library's setting and as the value mallopt takes; the
// static_assert keeps the two the same.
constexpr int k_mmap_threshold = 512 * 1024;
constexpr const char* k_threshold_tunable = "glibc.malloc.mmap_threshold=524288";

constexpr int tunable_value(std::string_view tunable) {
    int value = 0;
    for (const char c : tunable.substr(tunable.find('=') + 1)) {
        value = value * 10 + (c - '0');
    }
    return value;
}
static_assert(tunable_value(k_threshold_tunable) == k_mmap_threshold);

constexpr std::array k_tuning{
    // What each setting saves is measured in docs/architecture.md, "Keeping it lean".
    // The pages are text and flat shapes: painted by the processor, the web process needs less
    // memory and paints a line of subtitles in less time than through GL, which on a machine
    // without a GPU driver is software too (./dev measure shows both).
    Tuning{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    // The JavaScript engine collects garbage only after much allocation since its last
    // collection (32 MB by default). Every audio frame (17 a second) leaves short-lived objects,
    // so the web process swelled between collections while listening; a small threshold keeps
    // the collections frequent and the memory figure steady.
    Tuning{"JSC_largeHeapSize", "4194304"},
    // No optimising compiler above the baseline one. The code that runs for every audio frame
    // becomes hot within seconds, and its optimised compilations grew the web process while
    // listening. The pages' own work is small beside the messages that carry the frames: the
    // processor use while listening stays the same within what ./dev measure can tell.
    Tuning{"JSC_useDFGJIT", "0"},
    // The C library's allocator serves a block of 128 KB or more from memory of its own that goes
    // back to the system when freed, but after such a block is freed it raises that threshold, up
    // to 32 MB, and keeps later large blocks in its heaps, where freed memory mostly stays (its
    // trimming threshold rises with it). A fixed threshold keeps that from growing. Too low a
    // threshold slows start-up: every block at or above it that the web process allocates while
    // it starts is mapped and unmapped again; 512 KB is as quick as none, with the memory of a
    // lower one.
    Tuning{"GLIBC_TUNABLES", k_threshold_tunable},
};

constexpr std::size_t tuning_index(std::string_view name) {
    std::size_t i = 0;
    while (i < k_tuning.size() && k_tuning[i].name != name) {
        ++i;
    }
    return i;
}

// The entry above, which this process applies to itself as well.
constexpr std::size_t k_allocator = tuning_index("GLIBC_TUNABLES");
static_assert(k_allocator < k_tuning.size());

// Which of them this program set, rather than the user. Written once before any thread starts.
std::array<bool, k_tuning.size()> g_set_here{};

}  // namespace

void tune_web_engine() {
    for (std::size_t i = 0; i < k_tuning.size(); ++i) {
        if (g_getenv(k_tuning[i].name) == nullptr) {
            g_setenv(k_tuning[i].name, k_tuning[i].value, TRUE);
            g_set_here[i] = true;
        }
    }
    // The C library read its settings when this process started; the same value applies here.
    if (g_set_here[k_allocator]) {
        mallopt(M_MMAP_THRESHOLD, k_mmap_threshold);
    }
}

void keep_engine_tuning_from(GAppLaunchContext* context) {
    for (std::size_t i = 0; i < k_tuning.size(); ++i) {
        if (g_set_here[i]) {
            g_app_launch_context_unsetenv(context, k_tuning[i].name);
        }
    }
}

}  // namespace parlivo::shell::gtk
