#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "gtk/core.h"
#include "gtk/scheme.h"
#include "webshell/app.h"

namespace webshell {
namespace {

struct Registered {
  int value = 7;
};
struct NeverRegistered {};

TEST(AppDeathTest, ADuplicateOrMissingManagedStateStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Application application;
        application.app().manage(std::make_shared<Registered>());
        application.app().manage(std::make_shared<Registered>());
      },
      "webshell: the managed state webshell::.*Registered is registered twice");
  EXPECT_DEATH(
      {
        Application application;
        application.app().state<NeverRegistered>();
      },
      "webshell: no managed state of type webshell::.*NeverRegistered is registered");
}

TEST(AppTest, ManagedStateIsSharedByEveryHandle) {
  Application application;
  application.app().manage(std::make_shared<Registered>());
  App copy = application.app();
  copy.state<Registered>().value = 9;
  EXPECT_EQ(application.app().state<Registered>().value, 9);
}

TEST(AppDeathTest, AContextThatFailsToBuildEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context([]() -> Context { throw std::runtime_error("no windows"); }),
              ::testing::ExitedWithCode(101),
              "webshell: the generated application context failed during creation: no windows");
}

TEST(AppTest, TheContextIsBuiltOnItsOwnThreadWithAnEightMiBStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  Context context = build_context([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = std::this_thread::get_id() != caller;
    Context built;
    built.info.id = "com.example.built";
    return built;
  });
  EXPECT_EQ(context.info.id, "com.example.built");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(AppTest, PostAndWaitAnswersFromTheMainThread) {
  Application application;
  App app = application.app();
  EXPECT_EQ(app.post_and_wait([] { return 5; }), 5);  // already on the main thread: at once

  std::optional<int> answer;
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    answer = app.post_and_wait([&] { return app.on_main_thread() ? 42 : -1; });
    done = true;
  });
  while (!done) {
    app.core().queue.drain();  // what the loop does
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(answer, 42);
}

TEST(AppTest, PostAndWaitEndsWithNothingWhenTheLoopIsGone) {
  Application application;
  App app = application.app();
  std::optional<int> answer = 0;
  std::thread waiter([&] { answer = app.post_and_wait([] { return 1; }); });
  // Its task is queued (the drain is scheduled on the main context) and then dropped unrun.
  while (!g_main_context_pending(nullptr)) std::this_thread::yield();
  app.core().queue.close();
  waiter.join();
  EXPECT_EQ(answer, std::nullopt);

  // Once the loop is gone, nothing is queued at all.
  bool ran = true;
  std::thread([&] { ran = app.post_and_wait([] {}); }).join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace webshell

namespace webshell::gtk {
namespace {

// A page's request body is read whole up to the limit and refused, with a sentence, past it.
TEST(SchemeBody, ReadWholeUpToTheLimit) {
  const auto read = [](const std::string& body, std::size_t limit) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    return read_stream(stream.get(), limit);
  };
  const std::string big(200'000, 'b');  // several reads of the stream
  EXPECT_EQ(read(big, big.size()).value(), big);
  EXPECT_EQ(read("", 0).value(), "");
  const auto refused = read(big, big.size() - 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "is larger than 199999 bytes");
  EXPECT_EQ(read_stream(nullptr, 10).value(), "");
}

}  // namespace
}  // namespace webshell::gtk
