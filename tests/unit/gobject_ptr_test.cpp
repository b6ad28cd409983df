#include <gtest/gtest.h>

#include <set>

#include "platform/gobject_ptr.hpp"

using vl::platform::GObjectPtr;

namespace {

// Objects whose last reference has gone.
struct Finalized {
  std::set<GObject*> objects;
  GObject* watch(GObject* object) {
    g_object_weak_ref(
        object, [](gpointer data, GObject* gone) { static_cast<Finalized*>(data)->objects.insert(gone); }, this);
    return object;
  }
  bool contains(GObject* object) const { return objects.contains(object); }
};

GObject* new_object() { return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); }

}  // namespace

// Each owner drops exactly the one reference it holds: a moved-from owner drops nothing, a
// borrowed object keeps its lender's reference, and reset drops the old object.
TEST(GObjectPtr, DropsExactlyTheReferenceItOwns) {
  Finalized finalized;
  GObject* a = finalized.watch(new_object());
  GObject* b = finalized.watch(new_object());
  {
    GObjectPtr<GObject> first(a);
    GObjectPtr<GObject> second(std::move(first));
    EXPECT_FALSE(first);
    GObjectPtr<GObject> borrowed = GObjectPtr<GObject>::ref(b);
    second = std::move(borrowed);
    EXPECT_TRUE(finalized.contains(a));
    EXPECT_FALSE(finalized.contains(b));
    second.reset();
    EXPECT_FALSE(finalized.contains(b));
  }
  EXPECT_FALSE(finalized.contains(b));
  g_object_unref(b);
  EXPECT_TRUE(finalized.contains(b));
}

TEST(GObjectPtr, AdoptedListKeepsEachObjectOnce) {
  Finalized finalized;
  GList* list = nullptr;
  for (int i = 0; i < 3; ++i) list = g_list_append(list, finalized.watch(new_object()));
  std::set<GObject*> listed;
  for (GList* l = list; l; l = l->next) listed.insert(G_OBJECT(l->data));
  {
    auto owned = vl::platform::adopt_object_list<GObject>(list);
    EXPECT_TRUE(finalized.objects.empty());
  }
  EXPECT_EQ(finalized.objects, listed);
}
