#pragma once

// WebView2's completion and event handlers as COM objects that forward Invoke to a function.

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <functional>
#include <utility>

#include "platform/win32/com_object.hpp"
#include "platform/win32/com_ptr.hpp"

namespace parlivo::shell::win32 {

using platform::ComPtr;

// A COM object implementing one handler interface (IUnknown plus Invoke) by calling a function.
template <class Interface, class... Args>
class Handler final : public platform::ComObject<Interface> {
  public:
    Handler(const GUID& iid, std::function<HRESULT(Args...)> fn)
        : platform::ComObject<Interface>(iid), m_fn(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Exceptions never cross into the runtime.
        try {
            return m_fn(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Handler() override = default;
    std::function<HRESULT(Args...)> m_fn;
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

}  // namespace parlivo::shell::win32
