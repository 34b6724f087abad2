#include "shell/gtk/engine_env.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/gobject.hpp"

namespace parlivo::shell::gtk {
namespace {

// The value a launched program would see, or nothing.
std::string launched_value(GAppLaunchContext* context, const char* name) {
    gchar** environment = g_app_launch_context_get_environment(context);
    const gchar* value = g_environ_getenv(environment, name);
    std::string text = value ? value : "(unset)";
    g_strfreev(environment);
    return text;
}

// One process, one start: the engine is tuned once, before anything reads the environment.
TEST(EngineEnv, SetsWhatTheUserLeftAndKeepsItFromLaunchedPrograms) {
    g_unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    g_unsetenv("GLIBC_TUNABLES");
    g_unsetenv("JSC_useDFGJIT");
    g_setenv("JSC_largeHeapSize", "16777216", TRUE);  // the user's own

    tune_web_engine();

    EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
    EXPECT_STREQ(g_getenv("JSC_largeHeapSize"), "16777216");
    EXPECT_STREQ(g_getenv("GLIBC_TUNABLES"), "glibc.malloc.mmap_threshold=524288");
    EXPECT_STREQ(g_getenv("JSC_useDFGJIT"), "0");

    g_setenv("PARLIVO_ENGINE_ENV_TEST", "kept", TRUE);
    const auto context = platform::GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    keep_engine_tuning_from(context.get());
    EXPECT_EQ(launched_value(context.get(), "WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "(unset)");
    EXPECT_EQ(launched_value(context.get(), "JSC_largeHeapSize"), "16777216");
    EXPECT_EQ(launched_value(context.get(), "GLIBC_TUNABLES"), "(unset)");
    EXPECT_EQ(launched_value(context.get(), "JSC_useDFGJIT"), "(unset)");
    // Everything else passes through.
    EXPECT_EQ(launched_value(context.get(), "PARLIVO_ENGINE_ENV_TEST"), "kept");
}

}  // namespace
}  // namespace parlivo::shell::gtk
