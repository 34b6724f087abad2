#pragma once

// Small COM and text helpers for the Windows shell: an owning interface pointer, handler objects
// that forward Invoke to a function, and UTF-8 / UTF-16 conversion.

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace parlivo::shell::win32 {

// Owns one reference to a COM interface.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* raw) {
        ComPtr p;
        p.m_ptr = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr share(T* raw) {
        if (raw) {
            raw->AddRef();
        }
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr) {
            m_ptr->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* p = std::exchange(m_ptr, nullptr)) {
            p->Release();
        }
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &m_ptr;
    }
    template <class U>
    ComPtr<U> query(const GUID& iid) const {
        ComPtr<U> out;
        if (m_ptr) {
            m_ptr->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        }
        return out;
    }

  private:
    T* m_ptr = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskString {
  public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(m_text); }
    LPWSTR* put() {
        CoTaskMemFree(m_text);
        m_text = nullptr;
        return &m_text;
    }
    std::wstring_view view() const { return m_text ? std::wstring_view(m_text) : L""; }

  private:
    LPWSTR m_text = nullptr;
};

// A COM object implementing one handler interface (IUnknown plus Invoke) by calling a function.
template <class Interface, class... Args>
class Handler final : public Interface {
  public:
    Handler(const GUID& iid, std::function<HRESULT(Args...)> fn)
        : m_iid(iid), m_fn(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Exceptions never cross into the runtime.
        try {
            return m_fn(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Handler() = default;
    GUID m_iid;
    std::function<HRESULT(Args...)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

namespace detail {
template <class Interface, class Method>
struct HandlerFor;
template <class Interface, class Owner, class... Args>
struct HandlerFor<Interface, HRESULT (Owner::*)(Args...)> {
    using type = Handler<Interface, Args...>;
};
}  // namespace detail

// make_handler<ICoreWebView2…Handler>(iid, fn): a new handler holding one reference.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(const GUID& iid, Fn fn) {
    using Impl = typename detail::HandlerFor<Interface, decltype(&Interface::Invoke)>::type;
    return ComPtr<Interface>::adopt(new Impl(iid, std::move(fn)));
}

inline std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// "0x80070002" and the system's description of an HRESULT.
std::string describe_hresult(HRESULT hr);

}  // namespace parlivo::shell::win32
