// Live events for the pages: publishing never waits for a page, a page that does
// not read loses its oldest events and is told to fetch the state again, and
// stopping wakes every waiting writer.
#include <gtest/gtest.h>

#include <future>

#include "ui/PageEvents.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

TEST(PageEventsTest, EveryPageGetsEachEventInOrder) {
    PageEventHub hub;
    auto first = hub.subscribe();
    auto second = hub.subscribe();
    hub.publish("progress", R"({"text":"a"})");
    hub.publish("beep", "{}");
    for (auto* page : {first.get(), second.get()}) {
        auto a = page->next(0ms);
        auto b = page->next(0ms);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->name, "progress");
        EXPECT_EQ(b->name, "beep");
        EXPECT_LT(a->id, b->id);
        EXPECT_FALSE(page->next(0ms));
    }
    EXPECT_EQ(first->next(0ms), std::nullopt);
    first.reset();
    EXPECT_EQ(hub.subscriberCount(), 1u) << "a closed page is forgotten";
}

TEST(PageEventsTest, APageThatDoesNotReadLosesOldEventsAndResyncs) {
    PageEventHub hub;
    auto stuck = hub.subscribe();
    for (std::size_t i = 0; i < PageEventHub::kQueueLimit + 10; ++i) hub.publish("progress", "{}");
    auto event = stuck->next(0ms);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "resync");
    EXPECT_FALSE(stuck->next(0ms)) << "what was queued is dropped: the state is fetched anew";
    hub.publish("beep", "{}");
    EXPECT_EQ(stuck->next(0ms)->name, "beep");
}

TEST(PageEventsTest, StopWakesWaitingWriters) {
    PageEventHub hub;
    auto page = hub.subscribe();
    auto waiting = std::async(std::launch::async, [&] { return page->next(std::chrono::hours(1)); });
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    hub.stop();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(page->stopped());
}

TEST(PageEventsTest, WireFormat) {
    EXPECT_EQ((PageEvent{7, "alert", R"({"alertID":1})"}.wireText()), "id: 7\nevent: alert\ndata: {\"alertID\":1}\n\n");
}

} // namespace
} // namespace orva
