// The notification queue's policy without a bus: the bounds, the order, the
// calls under way, the wait for a service and the flush, driven as the
// D-Bus client drives it.
#include "platform/notification_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace talvion::platform {
namespace {

using Clock = NotificationQueue::Clock;
using std::chrono::milliseconds;

// A queue and what came out of it: each notification's title and outcome
// ("ok" or the error text), in the order the outcomes came.
struct Driven {
  int wakes = 0;
  NotificationQueue queue{[this] { ++wakes; }};
  std::vector<std::pair<std::string, std::string>> outcomes;

  std::expected<void, std::string> submit(const std::string& title, Clock::time_point now) {
    ToastRequest request;
    request.title = title;
    return queue.submit(
        std::move(request),
        [this, title](std::expected<void, std::string> outcome) {
          outcomes.emplace_back(title, outcome ? "ok" : outcome.error());
        },
        now);
  }

  // The client's thread takes in what was received.
  void take() {
    (void)queue.woken();
    for (auto& job : queue.take_received()) queue.wait(std::move(job));
  }
};

TEST(NotificationQueue, TheBoundsRefuseOnlyPastTheirLimits) {
  const Clock::time_point start = Clock::now();
  struct Case {
    std::size_t waiting;      // submitted and not finished before
    milliseconds oldest_age;  // how long the oldest of them has waited
    bool refused;
    std::string_view why;
  };
  for (const Case& c : {
           Case{MAX_PENDING_NOTIFICATIONS, milliseconds(SLOW_SERVICE_MS - 1), false,
                "a fast service: the oldest has not waited long"},
           Case{MAX_PENDING_NOTIFICATIONS - 1, milliseconds(SLOW_SERVICE_MS), false,
                "a slow service, below the pending bound"},
           Case{MAX_PENDING_NOTIFICATIONS, milliseconds(SLOW_SERVICE_MS), true,
                "a slow service, at the pending bound"},
           Case{MAX_QUEUED_NOTIFICATIONS - 1, milliseconds(0), false, "below the queued bound"},
           Case{MAX_QUEUED_NOTIFICATIONS, milliseconds(0), true, "at the queued bound"},
       }) {
    Driven driven;
    for (std::size_t i = 0; i < c.waiting; ++i) ASSERT_TRUE(driven.submit("old", start));
    auto next = driven.submit("next", start + c.oldest_age);
    EXPECT_EQ(!next.has_value(), c.refused) << c.why;
    if (!next) {
      const std::string bound = c.waiting == MAX_QUEUED_NOTIFICATIONS
                                    ? "queued for the notification service (at most 1024)"
                                    : "waiting for the notification service (at most 64)";
      EXPECT_EQ(next.error(), "too many notifications are " + bound) << c.why;
    }
  }
}

TEST(NotificationQueue, AFinishedNotificationStopsCountingAndAClosedQueueRefuses) {
  Driven driven;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < MAX_QUEUED_NOTIFICATIONS; ++i) ASSERT_TRUE(driven.submit("a", start));
  EXPECT_FALSE(driven.submit("b", start));
  // One wake for all of them, until the client's thread looks.
  EXPECT_EQ(driven.wakes, 1);
  driven.take();
  NotificationQueue::Job job = driven.queue.send_next();
  driven.queue.answered(job, std::nullopt);
  EXPECT_TRUE(driven.submit("c", start));
  EXPECT_EQ(driven.wakes, 2);
  EXPECT_TRUE(driven.queue.close());
  EXPECT_EQ(driven.submit("d", start).error(), QUEUE_CLOSING_TEXT);
}

TEST(NotificationQueue, AtMostTheCallsUnderWayAndInTheOrderOfSubmission) {
  Driven driven;
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(driven.submit(std::to_string(i), now));
  driven.take();
  std::vector<NotificationQueue::Job> under_way;
  while (driven.queue.may_send()) under_way.push_back(driven.queue.send_next());
  ASSERT_EQ(under_way.size(), MAX_CALLS_UNDER_WAY);
  // The first found no service: back in its place, at the front again.
  under_way[0].body_markup = true;
  driven.queue.wait_again(std::move(under_way[0]));
  ASSERT_NE(driven.queue.next(), nullptr);
  EXPECT_EQ(driven.queue.next()->request.title, "0");
  EXPECT_FALSE(driven.queue.next()->body_markup) << "decided again for the next service";
  // The third did too, and goes behind the first.
  driven.queue.wait_again(std::move(under_way[2]));
  NotificationQueue::Job first = driven.queue.send_next();
  EXPECT_EQ(first.request.title, "0");
  EXPECT_EQ(driven.queue.next()->request.title, "2");
  driven.queue.answered(under_way[1], "refused");
  driven.queue.answered(first, std::nullopt);
  EXPECT_EQ(driven.outcomes,
            (std::vector<std::pair<std::string, std::string>>{{"1", "refused"}, {"0", "ok"}}));
}

TEST(NotificationQueue, OnlyThoseThatWaitedTheirTimeForAServiceFail) {
  Driven driven;
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(driven.submit("early", start));
  ASSERT_TRUE(driven.submit("late", start + milliseconds(500)));
  driven.take();
  EXPECT_EQ(driven.queue.oldest_waiting(), start);
  const std::string text = "no service";
  EXPECT_FALSE(driven.queue.expire(start + milliseconds(SERVICE_APPEAR_WAIT_MS - 1), text));
  EXPECT_TRUE(driven.outcomes.empty());
  EXPECT_FALSE(driven.queue.expire(start + milliseconds(SERVICE_APPEAR_WAIT_MS), text));
  EXPECT_EQ(driven.queue.oldest_waiting(), start + milliseconds(500));
  EXPECT_TRUE(driven.queue.expire(start + milliseconds(SERVICE_APPEAR_WAIT_MS + 500), text));
  EXPECT_EQ(driven.outcomes,
            (std::vector<std::pair<std::string, std::string>>{{"early", text}, {"late", text}}));
}

TEST(NotificationQueue, AFlushWaitsForTheHandOverAtMostItsBound) {
  Driven driven;
  ASSERT_TRUE(driven.submit("a", Clock::now()));
  // Nobody hands over: the bound runs out.
  EXPECT_FALSE(driven.queue.flush(milliseconds(50)));
  (void)driven.queue.woken();
  // The client's thread serves the flush it is woken for.
  std::thread client([&] {
    std::optional<std::uint64_t> ticket;
    while (!(ticket = driven.queue.woken())) std::this_thread::sleep_for(milliseconds(5));
    for (auto& job : driven.queue.take_received()) driven.queue.wait(std::move(job));
    for (auto& job : driven.queue.take_waiting()) driven.queue.finish(job, std::nullopt);
    driven.queue.flush_done(*ticket);
  });
  EXPECT_TRUE(driven.queue.flush(std::chrono::seconds(30)));
  client.join();
  EXPECT_EQ(driven.outcomes, (std::vector<std::pair<std::string, std::string>>{{"a", "ok"}}));
  driven.queue.close();
  EXPECT_TRUE(driven.queue.flush(milliseconds(0))) << "nothing to wait for once closing";
}

}  // namespace
}  // namespace talvion::platform
