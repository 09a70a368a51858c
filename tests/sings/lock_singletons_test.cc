// The repository and SQLite locks: named entries without objects whose
// locks are shared by all holders of one name and independent of each other.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "znb/sings/sings.h"

namespace {

using namespace std::chrono_literals;

TEST(LockSingletons, EntriesCarryNoObject) {
  RepositorySingleton repository;
  SQLiteSingleton sqlite;
  EXPECT_STREQ(repository.getId(), "REPOSITORYCACHE");
  EXPECT_STREQ(sqlite.getId(), "SQLITECACHE");
  bool created = false;
  ASSERT_TRUE(repository.initialize(&created));
  EXPECT_TRUE(created);
  EXPECT_EQ(repository.getObject(), nullptr);
  // A copy shares the attachment without a reference of its own: one
  // terminate ends the entry, and a later handle creates it anew.
  RepositorySingleton copy(repository);
  copy.lock();
  copy.unlock();
  repository.terminate();
  RepositorySingleton later;
  ASSERT_TRUE(later.initialize(&created));
  EXPECT_TRUE(created);
  later.terminate();
}

// While one SQLite handle holds the lock, another SQLite handle waits and a
// repository handle does not.
TEST(SingsLockConcurrency, NamedLocksAreSharedPerNameAndIndependent) {
  SQLiteSingleton holder;
  ASSERT_TRUE(holder.initialize(nullptr));
  holder.lock();

  std::atomic<bool> sqliteAcquired{false};
  std::thread sqliteUser([&] {
    SQLiteSingleton other;
    ASSERT_TRUE(other.initialize(nullptr));
    other.lock();
    sqliteAcquired = true;
    other.unlock();
    other.terminate();
  });
  auto repositoryDone = std::async(std::launch::async, [] {
    RepositorySingleton repository;
    if (!repository.initialize(nullptr)) return false;
    repository.lock();
    repository.unlock();
    repository.terminate();
    return true;
  });
  // Bounded: should the repository lock wait, the SQLite lock is released
  // below and the test fails instead of hanging.
  EXPECT_EQ(repositoryDone.wait_for(10s), std::future_status::ready)
      << "the repository lock waited for the SQLite lock";

  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sqliteAcquired) << "a second SQLite handle got the lock while it was held";
  holder.unlock();
  sqliteUser.join();
  EXPECT_TRUE(repositoryDone.get());
  EXPECT_TRUE(sqliteAcquired);
  holder.terminate();
}

}  // namespace
