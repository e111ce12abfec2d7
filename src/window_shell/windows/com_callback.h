// A COM object with one Invoke method that calls a C++ function: the completion and event handlers given
// to WebView2 and the Windows Runtime. The function runs on the thread that invokes it (for WebView2 the
// loop thread); an exception never leaves it, it becomes E_UNEXPECTED for the caller.
#pragma once

#include <unknwn.h>

#include <functional>
#include <utility>

#include "window_shell/windows/com_object.h"
#include "window_shell/windows/com_ptr.h"

namespace zorvi::window_shell {

template <class Interface, class... Args>
class ComCallback final : public ComObject<Interface> {
  public:
    explicit ComCallback(std::function<HRESULT(Args...)> fn, const GUID& interface_id)
        : fn_(std::move(fn)), iid_(interface_id) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_ ? fn_(args...) : S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~ComCallback() override = default;
    bool answers(REFIID asked) const override {
        return IsEqualGUID(asked, iid_) || IsEqualGUID(asked, IID_IAgileObject);
    }
    std::function<HRESULT(Args...)> fn_;
    GUID iid_;
};

// A new callback object, owned by the returned pointer.
template <class Interface, class... Args, class Fn>
ComPtr<Interface> make_callback(Fn&& fn, const GUID& interface_id = Interface::iid) {
    return ComPtr<Interface>::adopt(new ComCallback<Interface, Args...>(
        std::function<HRESULT(Args...)>(std::forward<Fn>(fn)), interface_id));
}

}  // namespace zorvi::window_shell
