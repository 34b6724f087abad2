#pragma once

// How a WASAPI source hears of a change of the default device: a notification client the
// system calls on one of its own threads, and its registration with the device enumerator.

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>
#include <new>

#include "platform/win32/com_object.hpp"

namespace parlivo::capture {

// Told by the system about device changes on one of its own threads; it only raises a flag
// and wakes the capture thread, which does the move.
class DefaultDeviceWatch final : public platform::ComObject<IMMNotificationClient> {
  public:
    DefaultDeviceWatch(EDataFlow flow, HANDLE wake)
        : platform::ComObject<IMMNotificationClient>(IID_IMMNotificationClient),
          m_flow(flow),
          m_wake(wake) {}

    bool take_change() { return m_changed.exchange(false); }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == m_flow && (role == eConsole || role == eMultimedia)) {
            raise();
        }
        return S_OK;
    }
    // A device that goes away may be the recorded one; the capture thread looks again.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD state) override {
        if (state != DEVICE_STATE_ACTIVE) {
            raise();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
        raise();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

  private:
    void raise() {
        m_changed.store(true);
        SetEvent(m_wake);
    }

    EDataFlow m_flow;
    HANDLE m_wake;
    std::atomic<bool> m_changed{false};
};

// Owns one registration of the watch with the enumerator.
class WatchRegistration {
  public:
    WatchRegistration() = default;
    WatchRegistration(const WatchRegistration&) = delete;
    WatchRegistration& operator=(const WatchRegistration&) = delete;
    ~WatchRegistration() { reset(); }

    HRESULT register_with(IMMDeviceEnumerator* enumerator, EDataFlow flow, HANDLE wake) {
        reset();
        auto* watch = new (std::nothrow) DefaultDeviceWatch(flow, wake);
        if (watch == nullptr) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = enumerator->RegisterEndpointNotificationCallback(watch);
        if (FAILED(hr)) {
            watch->Release();
            return hr;
        }
        enumerator->AddRef();
        m_enumerator = enumerator;
        m_watch = watch;
        return S_OK;
    }
    bool take_change() { return m_watch != nullptr && m_watch->take_change(); }

  private:
    void reset() {
        if (m_watch != nullptr) {
            m_enumerator->UnregisterEndpointNotificationCallback(m_watch);
            m_watch->Release();
            m_enumerator->Release();
            m_watch = nullptr;
            m_enumerator = nullptr;
        }
    }
    IMMDeviceEnumerator* m_enumerator = nullptr;
    DefaultDeviceWatch* m_watch = nullptr;
};

}  // namespace parlivo::capture
