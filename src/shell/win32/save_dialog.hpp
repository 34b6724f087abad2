#pragma once

#include <windows.h>

#include "shell/save_dialog.hpp"

namespace parlivo::shell::win32 {

// The system's file save dialog (IFileSaveDialog), modal over `owner` (may be null).
SaveDialogResult run_save_dialog(HWND owner, const SaveDialogSpec& spec);

}  // namespace parlivo::shell::win32
