#pragma once

// IUnknown for the COM objects we implement ourselves (handlers the system calls back).

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <atomic>

namespace parlivo::platform {

// Implements IUnknown for an object of ours that offers one COM interface: reference counting
// (the object starts with one reference, owned by whoever made it) and QueryInterface for
// IUnknown and that interface.
template <class Interface>
class ComObject : public Interface {
  public:
    explicit ComObject(const GUID& iid) : m_iid(iid) {}
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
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
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    // Only Release ends the object.
    virtual ~ComObject() = default;

  private:
    GUID m_iid;
    std::atomic<ULONG> m_references{1};
};

}  // namespace parlivo::platform
