// Owner of one COM interface pointer: releases it on destruction. Loop thread or the thread that made it,
// as the object's apartment demands.
#pragma once

#include <unknwn.h>

#include <utility>

namespace zorvi::window_shell {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller owns.
    static ComPtr adopt(T* raw) {
        ComPtr out;
        out.ptr_ = raw;
        return out;
    }
    // Adds a reference of its own.
    static ComPtr share(T* raw) {
        if (raw != nullptr) {
            raw->AddRef();
        }
        return adopt(raw);
    }
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) {
            ptr_->AddRef();
        }
    }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(ptr_, copy.ptr_);
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    void reset() {
        if (ptr_ != nullptr) {
            std::exchange(ptr_, nullptr)->Release();
        }
    }
    // For an out-parameter: releases what is held and gives the slot to fill.
    T** put() {
        reset();
        return &ptr_;
    }
    [[nodiscard]] T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // The interface U of the same object, or empty when it has none. U names its identifier as `iid`, or
    // the caller gives it.
    template <class U>
    [[nodiscard]] ComPtr<U> as(const GUID& iid = U::iid) const {
        ComPtr<U> out;
        if (ptr_ != nullptr && FAILED(ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put())))) {
            out.reset();
        }
        return out;
    }

  private:
    T* ptr_ = nullptr;
};

}  // namespace zorvi::window_shell
