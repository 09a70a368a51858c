// Blobs on several threads sharing one page server.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/values/blob_support.h"
#include "znb/blob.h"

namespace {

using znb::testing::BlobFixture;
using znb::testing::pattern;
using znb::testing::readAll;

class BlobConcurrency : public BlobFixture {};

// Every round starts with no blob in the process, so the threads race to
// create and start the page server; then each fills, reads back and drops
// blobs of mixed sizes (memory and file pages, freed and reused), and hands
// copies of a shared blob to the others.
TEST_F(BlobConcurrency, ThreadsShareThePageServer) {
  setOption("BASE/BLOB/PAGESIZE", "64");
  setOption("BASE/BLOB/MEMPAGES", "4");
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  constexpr int kBlobsPerThread = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kBlobsPerThread; ++i) {
          const size_t size = static_cast<size_t>((t * 131 + i * 977) % 3000);
          const std::string data = pattern(size, static_cast<unsigned>(t * 100 + i));
          ZnbBlob blob;
          size_t at = 0;
          do {  // a size of 0 still appends once
            const size_t n = std::min<size_t>(100, size - at);
            if (!blob.append(data.data() + at, static_cast<int64_t>(n))) mismatches.fetch_add(1);
            at += n;
          } while (at < size);
          ZnbBlob copy = blob;  // a copy made and dropped while others work
          if (blob.size() != static_cast<int64_t>(size) || readAll(copy, 97) != data) {
            mismatches.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "round " << round;
  }
}

// Copies of one blob are released on many threads at once; the last one
// gives the pages back exactly once.
TEST_F(BlobConcurrency, CopiesReleasedOnManyThreads) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  for (int round = 0; round < 20; ++round) {
    auto* blob = new ZnbBlob;
    ASSERT_TRUE(blob->append(pattern(200).data(), 200));
    std::vector<ZnbBlob*> copies(8);
    for (ZnbBlob*& copy : copies) copy = new ZnbBlob(*blob);
    delete blob;
    std::vector<std::thread> threads;
    for (ZnbBlob* copy : copies) threads.emplace_back([copy] { delete copy; });
    for (std::thread& thread : threads) thread.join();
  }
  ZnbBlob after;
  ASSERT_TRUE(after.append(pattern(200).data(), 200));
  znb::testing::PageServerProbe probe;
  EXPECT_EQ(probe->fileSize(), 12 * 24);  // a new page server: only this blob's pages
}

}  // namespace
