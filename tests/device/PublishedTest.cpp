#include "device/Published.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Figures {
  int64_t n = 0;
  int64_t twice = 0;
  int64_t thrice = 0;
};

// One thread writes while others read: every read is one whole write (its
// words agree), and no read goes back before one it saw already.
TEST(Published, AReaderNeverSeesTwoWritesMixed) {
  Published<Figures> published;
  std::atomic<bool> done{false};
  std::atomic<int64_t> mixed{0}, backwards{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int64_t last = 0;
      while (!done.load()) {
        const Figures seen = published.Read();
        reads.fetch_add(1);
        if (seen.twice != 2 * seen.n || seen.thrice != 3 * seen.n) mixed.fetch_add(1);
        if (seen.n < last) backwards.fetch_add(1);
        last = seen.n;
      }
    });
  }
  // Writes go on until the readers have read a good many times, so that
  // reads fall across writes however the threads are scheduled.
  for (int64_t n = 1; n <= 200'000 || reads.load() < 10'000; ++n) published.Write(Figures{n, 2 * n, 3 * n});
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
}

}  // namespace
