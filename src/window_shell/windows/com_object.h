// The IUnknown part of a COM object of ours: its reference count, and a QueryInterface that answers
// IUnknown and whatever interfaces `answers` names, all through `Primary`. The object deletes itself when
// the last reference goes; it is made with one reference, which its maker holds.
#pragma once

// COM interfaces have no virtual destructor by design: an object releases itself.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <unknwn.h>

#include <atomic>

namespace zorvi::window_shell {

template <class Primary>
class ComObject : public Primary {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(asked, IID_IUnknown) || answers(asked)) {
            *out = static_cast<Primary*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    virtual ~ComObject() = default;
    // Whether the object is also the interface `asked`, besides IUnknown.
    [[nodiscard]] virtual bool answers(REFIID asked) const = 0;

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace zorvi::window_shell
