#pragma once
// The one owner of a GLib or GObject reference: drops it when it goes out of
// scope, moves but never copies. GRef<T> is for GObjects; other reference
// counted GLib types name their unref function:
//   GRef<GBytes, g_bytes_unref> bytes(g_bytes_new(...));
#include <glib-object.h>

#include <utility>

namespace tv::host::shell {

template <class T>
void unref_object(T* p) {
    g_object_unref(p);
}

template <class T, auto Unref = &unref_object<T>>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a new object, a "transfer
    // full" return).
    explicit GRef(T* owned) noexcept : p_(owned) {}
    GRef(GRef&& other) noexcept : p_(other.release()) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives up the reference without dropping it.
    T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(p_, owned)) Unref(old);
    }

private:
    T* p_ = nullptr;
};

}  // namespace tv::host::shell
