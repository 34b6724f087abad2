#pragma once

// Owners for what COM hands out: interface references, task-allocated strings, and the calling
// thread's apartment.

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace parlivo::platform {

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
    // The same slot for calls that take it as void** (CoCreateInstance, Activate, GetService).
    void** put_void() { return reinterpret_cast<void**>(put()); }
    template <class U>
    ComPtr<U> query(const GUID& iid) const {
        ComPtr<U> out;
        if (m_ptr) {
            m_ptr->QueryInterface(iid, out.put_void());
        }
        return out;
    }

  private:
    T* m_ptr = nullptr;
};

// Memory the callee allocated with CoTaskMemAlloc.
template <class T>
class CoTaskMemory {
  public:
    CoTaskMemory() = default;
    CoTaskMemory(const CoTaskMemory&) = delete;
    CoTaskMemory& operator=(const CoTaskMemory&) = delete;
    ~CoTaskMemory() { CoTaskMemFree(m_ptr); }
    // The callee's out-parameter. Some calls fill it even when they fail, and it is still ours.
    T** put() {
        CoTaskMemFree(m_ptr);
        m_ptr = nullptr;
        return &m_ptr;
    }
    T* get() const { return m_ptr; }

  private:
    T* m_ptr = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskString : public CoTaskMemory<wchar_t> {
  public:
    std::wstring_view view() const { return get() ? std::wstring_view(get()) : L""; }
};

// COM entered on the calling thread; left again by the owner that entered it.
class ComApartment {
  public:
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { leave(); }

    // Any success code counts, S_FALSE (already entered) included: each needs its own leave.
    HRESULT enter(DWORD model) {
        leave();
        const HRESULT hr = CoInitializeEx(nullptr, model);
        m_entered = SUCCEEDED(hr);
        return hr;
    }
    void leave() {
        if (std::exchange(m_entered, false)) {
            CoUninitialize();
        }
    }

  private:
    bool m_entered = false;
};

}  // namespace parlivo::platform
