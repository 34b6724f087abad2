#pragma once

// One owner for the system's handles. Each kind names its raw type, how an empty value looks
// and the call that frees it; the owner frees what it holds exactly once.

#include <windows.h>

#include <utility>

namespace parlivo::platform {

template <class Kind>
class Owned {
  public:
    using Raw = typename Kind::Raw;

    Owned() = default;
    explicit Owned(Raw raw) : m_raw(raw) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : m_raw(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Owned() { reset(); }

    void reset(Raw raw = Raw{}) {
        const Raw old = std::exchange(m_raw, raw);
        if (Kind::valid(old)) {
            Kind::close(old);
        }
    }
    Raw release() { return std::exchange(m_raw, Raw{}); }
    Raw get() const { return m_raw; }
    explicit operator bool() const { return Kind::valid(m_raw); }

  private:
    Raw m_raw{};
};

// Kernel objects: events, files, threads. Some calls answer INVALID_HANDLE_VALUE, some null.
struct KernelHandleKind {
    using Raw = HANDLE;
    static bool valid(Raw raw) { return raw != nullptr && raw != INVALID_HANDLE_VALUE; }
    static void close(Raw raw) { CloseHandle(raw); }
};

// The kinds whose only empty value is null, freed by one call.
template <class T, auto Free>
struct NullableKind {
    using Raw = T;
    static bool valid(Raw raw) { return raw != nullptr; }
    static void close(Raw raw) { Free(raw); }
};

using Handle = Owned<KernelHandleKind>;
using IconHandle = Owned<NullableKind<HICON, &DestroyIcon>>;
using MenuHandle = Owned<NullableKind<HMENU, &DestroyMenu>>;
using BitmapHandle = Owned<NullableKind<HBITMAP, &DeleteObject>>;
using WindowHandle = Owned<NullableKind<HWND, &DestroyWindow>>;
using RegistryKey = Owned<NullableKind<HKEY, &RegCloseKey>>;

}  // namespace parlivo::platform
