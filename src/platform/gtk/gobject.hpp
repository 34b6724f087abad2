#pragma once

// Owners for GLib and GObject resources, so that no GTK code frees or unreferences by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace parlivo::platform {

// Calls a C release function; the deleter of the owners below.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* pointer) const {
        Release(pointer);
    }
};

// Sole owner of a C allocation released by one call (g_free, g_error_free, a boxed type's unref).
template <class T, auto Release>
using FreePtr = std::unique_ptr<T, ReleaseWith<Release>>;

using GCharPtr = FreePtr<gchar, g_free>;
using GErrorPtr = FreePtr<GError, g_error_free>;
using GBytesPtr = FreePtr<GBytes, g_bytes_unref>;
// The list's links only; its elements belong to someone else.
using GListPtr = FreePtr<GList, g_list_free>;

// The GDestroyNotify for a C++ object handed to GLib as a callback's data: GLib ends it when the
// callback is done with it.
template <class T>
void delete_as(gpointer data) {
    delete static_cast<T*>(data);
}

// One reference to a GObject. Whether a pointer's reference is taken over or a new one is added
// is said at the call: adopt() for a function that returns a reference (transfer full), ref()
// for a borrowed pointer, ref_sink() for a new widget whose floating reference nobody has sunk.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}

    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr ref(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    static GObjectPtr ref_sink(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    GObjectPtr(const GObjectPtr& other) : GObjectPtr(ref(other.m_object)) {}
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() {
        if (m_object) {
            g_object_unref(m_object);
        }
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    explicit GObjectPtr(T* object) : m_object(object) {}

    T* m_object = nullptr;
};

// One signal handler, disconnected when its owner goes. The instance may die first (a destroyed
// widget): a weak pointer notices that, and then there is nothing left to disconnect.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong handler) : m_instance(instance), m_handler(handler) {
        if (m_instance) {
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { take(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            take(other);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    explicit operator bool() const { return m_instance != nullptr; }

    void disconnect() {
        if (m_instance) {
            g_signal_handler_disconnect(m_instance, m_handler);
            release();
        }
    }

  private:
    void take(SignalConnection& other) {
        if (other.m_instance) {
            m_instance = other.m_instance;
            m_handler = other.m_handler;
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
            other.release();
        }
    }

    void release() {
        g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
        m_instance = nullptr;
        m_handler = 0;
    }

    gpointer m_instance = nullptr;
    gulong m_handler = 0;
};

// Connects a plain function (often a captureless lambda with a leading +) whose last parameter is
// `data`; the handler stays connected as long as the returned owner lives.
template <class Instance, class Callback>
[[nodiscard]] SignalConnection connect_signal(Instance* instance, const char* signal,
                                              Callback callback, gpointer data) {
    return SignalConnection(instance,
                            g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

}  // namespace parlivo::platform
