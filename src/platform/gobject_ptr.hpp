#pragma once
// Owns one reference to a GObject and drops it when it goes. Widgets that a container or the
// toolkit's window list keeps are not owned this way.
#include <glib-object.h>

#include <utility>
#include <vector>

namespace vl::platform {

template <class T>
class GObjectPtr {
 public:
  constexpr GObjectPtr() = default;
  // Takes over a reference the caller holds: a new object, or what a call that transfers its
  // result returned. A new floating object (GInitiallyUnowned) is sunk with g_object_ref_sink at
  // the call instead.
  explicit GObjectPtr(T* owned) : p_(owned) {}
  // Takes a reference of its own to an object someone else keeps.
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* owned = nullptr) {
    if (T* old = std::exchange(p_, owned)) g_object_unref(old);
  }

 private:
  T* p_ = nullptr;
};

// Takes over a list whose elements the caller owns (a "transfer full" GList of objects): the
// list itself is freed, each object is kept by one owner.
template <class T>
std::vector<GObjectPtr<T>> adopt_object_list(GList* list) {
  std::vector<GObjectPtr<T>> owned;
  for (GList* l = list; l; l = l->next) owned.emplace_back(static_cast<T*>(l->data));
  g_list_free(list);
  return owned;
}

}  // namespace vl::platform
