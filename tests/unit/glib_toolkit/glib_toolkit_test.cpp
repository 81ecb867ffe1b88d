#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"

namespace quorvane::glib {
namespace {

guint ref_count(gpointer object) {
    return G_OBJECT(object)->ref_count;
}

// A GLib critical (a disconnect of a handler that is not connected, an unref of a freed object) fails
// the test instead of scrolling by.
class GlibToolkit : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous =
            g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    }
    void TearDown() override { g_log_set_always_fatal(m_previous); }

private:
    GLogLevelFlags m_previous{};
};

TEST_F(GlibToolkit, AdoptRefAndSinkEachLeaveTheHolderWithExactlyOneReference) {
    // An owned object: adopt takes the caller's reference, ref adds one of its own.
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_ref(object);
    {
        RefPtr<GObject> adopted = RefPtr<GObject>::adopt(object);
        EXPECT_EQ(ref_count(object), 2u);
        RefPtr<GObject> borrowed = RefPtr<GObject>::ref(object);
        EXPECT_EQ(ref_count(object), 3u);
        RefPtr<GObject> copy = borrowed;
        EXPECT_EQ(ref_count(object), 4u);
        RefPtr<GObject> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(ref_count(object), 4u);
    }
    EXPECT_EQ(ref_count(object), 1u);
    g_object_unref(object);

    // A floating object: sink turns the floating reference into the holder's own; a second sink takes a
    // reference of its own, as the object no longer floats.
    GObject* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    ASSERT_TRUE(g_object_is_floating(floating));
    g_object_ref(floating);
    {
        RefPtr<GObject> sunk = RefPtr<GObject>::sink(floating);
        EXPECT_FALSE(g_object_is_floating(floating));
        EXPECT_EQ(ref_count(floating), 2u);
        RefPtr<GObject> again = RefPtr<GObject>::sink(floating);
        EXPECT_EQ(ref_count(floating), 3u);
    }
    EXPECT_EQ(ref_count(floating), 1u);
    g_object_unref(floating);

    // Types outside GObject go through their own functions: a floating variant is sunk, not adopted.
    GVariant* value = g_variant_new_int32(7);
    ASSERT_TRUE(g_variant_is_floating(value));
    RefPtr<GVariant> held = RefPtr<GVariant>::sink(value);
    EXPECT_FALSE(g_variant_is_floating(held.get()));
    RefPtr<GBytes> bytes = RefPtr<GBytes>::adopt(g_bytes_new("ab", 2));
    RefPtr<GBytes> shared = bytes;
    EXPECT_EQ(shared.get(), bytes.get());
    bytes.reset();
    EXPECT_EQ(g_bytes_get_size(shared.get()), 2u);
}

TEST_F(GlibToolkit, SignalConnectionDisconnectsOnDestructionAndOutlivesItsInstance) {
    int calls = 0;
    const auto count = G_CALLBACK(+[](GCancellable*, gpointer data) { ++*static_cast<int*>(data); });
    GCancellable* instance = g_cancellable_new();
    {
        SignalConnection connection(instance, "cancelled", count, &calls);
        ASSERT_TRUE(connection);
        g_signal_emit_by_name(instance, "cancelled");
        EXPECT_EQ(calls, 1);
        // Moved, the handler stays connected once, under the new owner only.
        SignalConnection moved = std::move(connection);
        EXPECT_FALSE(connection);
        g_signal_emit_by_name(instance, "cancelled");
        EXPECT_EQ(calls, 2);
    }
    g_signal_emit_by_name(instance, "cancelled");
    EXPECT_EQ(calls, 2);
    // It held no reference of its own.
    EXPECT_EQ(ref_count(instance), 1u);

    // The instance goes first: destroying the connection afterwards touches nothing of it.
    SignalConnection outlived(instance, "cancelled", count, &calls);
    g_object_unref(instance);
    outlived.disconnect();
    EXPECT_FALSE(outlived);
}

} // namespace
} // namespace quorvane::glib
