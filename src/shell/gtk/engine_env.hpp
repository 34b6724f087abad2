#pragma once

#include <gio/gio.h>

namespace parlivo::shell::gtk {

// Settings of the web engine, and of the C library's allocator, that this program makes through
// its environment, which the web processes inherit. Sets each one the user has not set (and the
// allocator's for this process too); call before GTK and WebKit start.
void tune_web_engine();

// Takes the settings that tune_web_engine made out of a launch context, so that a program opened
// from here (a browser, a file manager) starts with the user's own environment.
void keep_engine_tuning_from(GAppLaunchContext* context);

}  // namespace parlivo::shell::gtk
