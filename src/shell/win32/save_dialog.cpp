#include "shell/win32/save_dialog.hpp"

// After windows.h, which it needs.
#include <shobjidl.h>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::shell::win32 {

namespace {

std::unexpected<std::string> failure(std::string_view step, HRESULT hr) {
    return std::unexpected("save dialog: " + std::string(step) +
                           " failed: " + platform::describe_hresult(hr));
}

}  // namespace

SaveDialogResult run_save_dialog(HWND owner, const SaveDialogSpec& spec) {
    // The UI thread is already a single-threaded apartment for WebView2; entering again only
    // adds a count, which the owner gives back.
    platform::ComApartment apartment;
    apartment.enter(COINIT_APARTMENTTHREADED);

    platform::ComPtr<IFileSaveDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileSaveDialog, dialog.put_void());
    if (FAILED(hr)) {
        return failure("CoCreateInstance", hr);
    }
    const std::wstring title = platform::to_wide(spec.title);
    const std::wstring name = platform::to_wide(spec.suggested_name);
    const std::wstring type_name = platform::to_wide(spec.type_name);
    const std::wstring extension = platform::to_wide(spec.extension);
    const std::wstring pattern = L"*." + extension;
    const COMDLG_FILTERSPEC types[] = {{type_name.c_str(), pattern.c_str()}};

    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(title.c_str());
    dialog->SetFileTypes(1, types);
    dialog->SetDefaultExtension(extension.c_str());
    dialog->SetFileName(name.c_str());

    hr = dialog->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return std::nullopt;
    }
    if (FAILED(hr)) {
        return failure("Show", hr);
    }
    platform::ComPtr<IShellItem> item;
    hr = dialog->GetResult(item.put());
    if (FAILED(hr)) {
        return failure("GetResult", hr);
    }
    platform::CoTaskString path;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, path.put());
    if (FAILED(hr)) {
        return failure("GetDisplayName", hr);
    }
    return std::filesystem::path(std::wstring(path.view()));
}

}  // namespace parlivo::shell::win32
