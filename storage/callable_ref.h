#pragma once
// CallableRef: a callable borrowed for the length of one call.

#include <memory>
#include <type_traits>
#include <utility>

namespace mv {

// A callable borrowed for the length of one call (nothing is copied or
// allocated, unlike std::function).
template <typename Signature>
class CallableRef;
template <typename R, typename... Args>
class CallableRef<R(Args...)> {
public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CallableRef>>>
  CallableRef(F&& f)  // NOLINT(google-explicit-constructor): lambdas pass as they are
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* target, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(target))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

private:
  void* target_;
  R (*call_)(void*, Args...);
};

}  // namespace mv
