/*
 * Checks an owning GObject pointer and a signal connection against real GLib objects, judging them
 * by reference counts, finalization and handler calls. The pointer tests put the owner in an inner
 * scope and look at the object through a Watch, which holds no reference and so does not disturb
 * the counts. The connection tests activate a GSimpleAction and count handler calls, before and
 * after the connection's owner ends.
 */
#include "platform/gtk/gobject.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace parlivo::platform {
namespace {

// Watches an object: `alive` turns false when the object is finalized.
struct Watch {
    // GLib keeps the address of m_object and writes null there on finalization, so a Watch must
    // stay where it was constructed: a copy would not be registered.
    explicit Watch(gpointer object) : m_object(object) {
        g_object_add_weak_pointer(G_OBJECT(object), &m_object);
    }
    // An object that outlives the Watch would later write null into a dead variable, so the
    // registration is withdrawn. After finalization there is nothing left to withdraw.
    ~Watch() {
        if (m_object) {
            g_object_remove_weak_pointer(G_OBJECT(m_object), &m_object);
        }
    }
    bool alive() const { return m_object != nullptr; }
    // Valid only while alive() is true, since it reads the count straight from the object.
    guint refs() const { return G_OBJECT(m_object)->ref_count; }

  private:
    gpointer m_object;
};

TEST(GObjectPtr, AdoptTakesTheReferenceOverAndDropsItAtTheEnd) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch watch(object);
    {
        // g_object_new returns one reference and adopt adds none, so the count stays 1 and the end
        // of the scope finalizes the object.
        const auto owner = GObjectPtr<GObject>::adopt(object);
        EXPECT_EQ(watch.refs(), 1u);
        EXPECT_EQ(owner.get(), object);
    }
    EXPECT_FALSE(watch.alive());
}

TEST(GObjectPtr, RefAddsAReferenceAndLeavesTheBorrowedOne) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch watch(object);
    {
        const auto owner = GObjectPtr<GObject>::ref(object);
        EXPECT_EQ(watch.refs(), 2u);
    }
    EXPECT_EQ(watch.refs(), 1u);
    // The reference from g_object_new still belongs to the test and has to be dropped by hand.
    g_object_unref(object);
    EXPECT_FALSE(watch.alive());
}

TEST(GObjectPtr, RefSinkOwnsAFloatingObject) {
    // A new GInitiallyUnowned starts with a count of 1 that is marked floating. Sinking clears the
    // mark without raising the count, hence 1 below and not 2.
    auto* object = G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    Watch watch(object);
    {
        const auto owner = GObjectPtr<GInitiallyUnowned>::ref_sink(object);
        EXPECT_FALSE(g_object_is_floating(object));
        EXPECT_EQ(watch.refs(), 1u);
    }
    EXPECT_FALSE(watch.alive());
}

TEST(GObjectPtr, CopiesShareTheObjectAndMovesHandItOn) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch watch(object);
    {
        // The count goes 1 on adopt, 2 on copy, stays 2 on move, and falls to 1 when the copy is
        // cleared.
        auto first = GObjectPtr<GObject>::adopt(object);
        auto copy = first;
        EXPECT_EQ(watch.refs(), 2u);
        auto moved = std::move(first);
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from pointer is empty
        EXPECT_EQ(watch.refs(), 2u);
        copy = nullptr;
        EXPECT_EQ(watch.refs(), 1u);
        EXPECT_EQ(moved.get(), object);
    }
    EXPECT_FALSE(watch.alive());
    EXPECT_FALSE(GObjectPtr<GObject>::ref(nullptr));
}

void count_activation(GSimpleAction*, GVariant*, gpointer data) {
    ++*static_cast<int*>(data);
}

TEST(SignalConnection, TheHandlerRunsUntilItsOwnerEnds) {
    const auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    int calls = 0;
    {
        const auto connection = connect_signal(action.get(), "activate", count_activation, &calls);
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(calls, 1);
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(SignalConnection, AMovedConnectionIsDisconnectedByItsNewOwner) {
    const auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    int calls = 0;
    {
        std::vector<SignalConnection> connections;
        // Growing the vector moves the connections already in it.
        for (int i = 0; i < 8; ++i) {
            // NOLINTNEXTLINE(performance-inefficient-vector-operation): the growth is the test
            connections.push_back(
                connect_signal(action.get(), "activate", count_activation, &calls));
        }
        // Moving the eighth connection out and popping its empty slot must disconnect nothing, so
        // one activation still makes 8 calls. After the clear only this one is left, which makes
        // the ninth.
        SignalConnection last = std::move(connections.back());
        connections.pop_back();
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(calls, 8);
        connections.clear();
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(calls, 9);
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(calls, 9);
}

TEST(SignalConnection, AnInstanceThatDiesFirstLeavesNothingToDisconnect) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    int calls = 0;
    SignalConnection connection =
        connect_signal(action.get(), "activate", count_activation, &calls);
    Watch watch(action.get());
    // Drops the only reference. That the action is finalized here shows the connection does not
    // keep its instance alive.
    action = nullptr;
    EXPECT_FALSE(watch.alive());
    connection.disconnect();  // would touch a finalized object if the owner had not noticed
    // Moving a connection whose instance is gone, and then destroying both ends, must not touch
    // the dead object either.
    SignalConnection later = std::move(connection);
}

}  // namespace
}  // namespace parlivo::platform
