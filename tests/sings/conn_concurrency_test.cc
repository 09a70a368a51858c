// Eight threads share three identifiers and connect through the cache while
// another thread keeps changing the process-wide subject. Run under
// ThreadSanitizer in CI.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sings/conn_fixture.h"
#include "zndac.h"
#include "znb/sings/conn_cache.h"
#include "znb/sings/conn_share.h"

namespace znb::testing {
namespace {

class ConnShareConcurrency : public ConnFixture {};

TEST_F(ConnShareConcurrency, SharedIdsAndCachedConnectsWhileTheSubjectChanges) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  const std::string ids[] = {"alpha", "beta", "gamma"};
  ConnShareSingleton holder;  // keeps the share alive across the threads
  ASSERT_TRUE(holder.initialize(nullptr));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // What failed and why, so that a failure under load says which step it was.
  std::mutex reasonsLock;
  std::string reasons;
  auto fail = [&](const char* step, const ZnbString& err) {
    failures.fetch_add(1);
    std::lock_guard<std::mutex> hold(reasonsLock);
    reasons += concat(step, ": ", err.isNull() ? "(no text)" : err.asCstr(), "\n");
  };
  std::thread changer([&] {
    const char* users[][2] = {{"alice", "alice-pw"}, {"bob", kBobPassword}};
    for (int i = 0; !done.load(); ++i) {
      ASSubject* subject = login(users[i % 2][0], users[i % 2][1]);
      ZnbString err;
      if (subject == nullptr) {
        fail("login", err);
        continue;
      }
      if (!znbSubjectSet(subject, &err)) {
        znbSubjectDestroy(subject);
        // The subject released last is still held by a thread reading it;
        // it goes when that read ends, so installing waits for a later turn.
        if (err.compare(ZnbString("A process wide subject is already assigned.", true), true) != 0)
          fail("znbSubjectSet", err);
        std::this_thread::yield();
        continue;
      }
      std::this_thread::yield();
      znbSubjectRelease();
    }
  });

  std::vector<std::thread> workers;
  std::vector<std::vector<DacConnection*>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      ConnShareSingleton share;
      ConnCacheSingleton cache;
      if (!share.initialize(nullptr) || !cache.initialize(nullptr)) {
        fail("initialize", ZnbString());
        return;
      }
      for (int r = 0; r < kRounds; ++r) {
        const std::string& id = ids[(t + r) % 3];
        const std::string cs = concat("DSN=", id, ";DBTYPE=SQLITE;CREATE=1;DATABASE=", db_);
        ZnbString err;
        DacConnection* shared = share.getConnection(zs(id), zs(cs), &err, nullptr, 0);
        if (shared == nullptr) fail("getConnection", err);
        // Each thread's own connection from the cache, used by it alone.
        DacConnection* own = r % 2 == 0 ? cache.connect(zs("local"), 2) : cache.connectFullDSN(zs(cs), 2);
        if (own == nullptr) {
          fail("cache connect", cache.getErrorMessage());
        } else {
          ZnbStringCursor* cursor = own->execute(zs("SELECT 1"));
          if (cursor == nullptr || cursor->next() != 1) fail("SELECT 1", own->getErrorMessage());
          if (cursor != nullptr) cursor->release();
          own->release();
        }
        cache.getCached(zs(id), 2);
        if (shared != nullptr) share.disconnect(zs(id));
      }
      cache.terminate();
      share.terminate();
    });
  }
  for (std::thread& w : workers) w.join();
  done.store(true);
  changer.join();
  EXPECT_EQ(failures.load(), 0) << reasons;

  // Every use was given back: each identifier connects afresh.
  log();
  for (const std::string& id : ids) {
    ZnbString err;
    DacConnection* c = holder.getConnection(zs(id), zs(concat("DSN=", id, ";DBTYPE=SQLITE;DATABASE=", db_)), &err,
                                            nullptr, 2);
    ASSERT_NE(c, nullptr) << ss(err);
    holder.disconnect(zs(id));
  }
  const std::string lines = log();
  EXPECT_EQ(lines.find("Found existing connection"), std::string::npos) << lines;
  holder.terminate();
}

}  // namespace
}  // namespace znb::testing
