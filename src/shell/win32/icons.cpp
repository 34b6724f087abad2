#include "shell/win32/icons.hpp"

#include <windows.h>

namespace parlivo::shell::win32 {

platform::IconHandle icon_from_png(std::span<const std::uint8_t> png, int size) {
    if (png.empty()) {
        return {};
    }
    return platform::IconHandle(CreateIconFromResourceEx(const_cast<PBYTE>(png.data()),
                                                         static_cast<DWORD>(png.size()), TRUE,
                                                         0x00030000, size, size, LR_DEFAULTCOLOR));
}

platform::IconHandle icon_from_rgba(std::span<const std::uint8_t> rgba, int size) {
    if (size <= 0 || rgba.size() < static_cast<size_t>(size) * size * 4) {
        return {};
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down rows, as the pixels are stored
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const platform::BitmapHandle color(CreateDIBSection(
        screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!color || !bits) {
        return {};
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(size) * size; ++i) {
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
    // The icon gets copies of both bitmaps.
    const platform::BitmapHandle mask(CreateBitmap(size, size, 1, 1, nullptr));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    return platform::IconHandle(CreateIconIndirect(&info));
}

}  // namespace parlivo::shell::win32
