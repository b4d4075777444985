#pragma once
// COM on the host's side of the engine: an owning pointer, and completion
// and event handlers made from functions (the engine's SDK expects WRL,
// which mingw-w64 lacks).

#include <atomic>
#include <functional>
#include <utility>

#include <windows.h>
#include <unknwn.h>

namespace qor::win {

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  // Takes a pointer the caller holds a reference to.
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Keeps a pointer given for the length of a call.
  static Com keep(T* p) {
    if (p != nullptr) p->AddRef();
    return adopt(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    *this = Com();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A handler the engine calls back: Invoke(args...) runs the function.
template <class I, const IID& Iid, class... Args>
class Handler final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static I* make(Fn fn) { return new Handler(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace qor::win
