#include "znb/singleton.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "znb/runtime.h"

namespace {

// Counts creations and deletions per test; the object is an int holding the
// creation's number.
struct Counts {
  std::atomic<int> created{0};
  std::atomic<int> deleted{0};
  void* lastDeleted = nullptr;
};

class CountingSingleton : public ZnbAutoSingleton {
 public:
  CountingSingleton(const char* id, Counts* counts) : id_(id), counts_(counts) {}
  ~CountingSingleton() = default;

  const char* getId() override { return id_; }
  void* createObject() override { return new int(++counts_->created); }
  void deleteObject(void* object) override {
    ++counts_->deleted;
    counts_->lastDeleted = object;
    delete static_cast<int*>(object);
  }
  int value() const { return *static_cast<int*>(getObject()); }

 private:
  const char* id_;
  Counts* counts_;
};

TEST(AutoSingleton, SharedObjectLivesFromFirstInitializeToLastTerminate) {
  Counts counts;
  CountingSingleton first("TEST.SHARED", &counts);
  CountingSingleton second("TEST.SHARED", &counts);
  bool created = false;
  ASSERT_TRUE(first.initialize(&created));
  EXPECT_TRUE(created);
  ASSERT_TRUE(second.initialize(&created));
  EXPECT_FALSE(created);
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(first.getObject(), second.getObject());

  // Initializing an attached handle changes nothing.
  EXPECT_FALSE(first.initialize(&created));
  EXPECT_FALSE(created);

  first.terminate();
  EXPECT_EQ(counts.deleted, 0);
  // A user that is not the last stays attached: its lock still works.
  first.lock();
  first.unlock();
  void* object = second.getObject();
  second.terminate();
  EXPECT_EQ(counts.deleted, 1);
  EXPECT_EQ(counts.lastDeleted, object);

  // The name starts a new life.
  ASSERT_TRUE(second.initialize(&created));
  EXPECT_TRUE(created);
  EXPECT_EQ(second.value(), 2);
  second.terminate();
  EXPECT_EQ(counts.deleted, 2);
}

TEST(AutoSingleton, NamesWithoutAnIdNeverAttach) {
  Counts counts;
  for (const char* id : {"", static_cast<const char*>(nullptr)}) {
    CountingSingleton handle(id, &counts);
    bool created = true;
    EXPECT_FALSE(handle.initialize(&created));
    EXPECT_FALSE(created);
    EXPECT_FALSE(handle.cleanupOnly());
    handle.terminate();  // not attached: nothing
    handle.lock();
    handle.unlock();
  }
  EXPECT_EQ(counts.created, 0);
}

TEST(AutoSingleton, IdsAreCaseSensitiveAndCutTo254Bytes) {
  Counts counts;
  CountingSingleton upper("TEST.CASE", &counts);
  CountingSingleton lower("test.case", &counts);
  ASSERT_TRUE(upper.initialize(nullptr));
  ASSERT_TRUE(lower.initialize(nullptr));
  EXPECT_EQ(counts.created, 2);
  EXPECT_NE(upper.getObject(), lower.getObject());
  upper.terminate();
  lower.terminate();
  EXPECT_EQ(counts.deleted, 2);

  const std::string base(254, 'n');
  const std::string longA = base + "A";
  const std::string longB = base + "B";
  CountingSingleton a(longA.c_str(), &counts);
  CountingSingleton b(longB.c_str(), &counts);
  ASSERT_TRUE(a.initialize(nullptr));
  ASSERT_TRUE(b.initialize(nullptr));
  EXPECT_EQ(a.getObject(), b.getObject());
  a.terminate();
  b.terminate();
  EXPECT_EQ(counts.deleted, 3);
}

TEST(AutoSingleton, CleanupOnlyGivesBackAReferenceOfAForgottenHandle) {
  Counts counts;
  {
    CountingSingleton forgotten("TEST.CLEANUP", &counts);
    ASSERT_TRUE(forgotten.initialize(nullptr));
    // Destroyed without terminate: its reference stays counted.
  }
  CountingSingleton user("TEST.CLEANUP", &counts);
  ASSERT_TRUE(user.initialize(nullptr));

  CountingSingleton cleaner("TEST.CLEANUP", &counts);
  EXPECT_TRUE(cleaner.cleanupOnly());
  EXPECT_EQ(counts.deleted, 0);
  EXPECT_FALSE(user.cleanupOnly()) << "an attached handle cannot clean up";
  EXPECT_TRUE(cleaner.cleanupOnly()) << "the last reference";
  EXPECT_EQ(counts.deleted, 1);
  EXPECT_EQ(cleaner.getObject(), counts.lastDeleted);
  EXPECT_TRUE(cleaner.cleanupOnly()) << "no instance left";
  EXPECT_EQ(counts.deleted, 1);
}

TEST(AutoSingleton, CopiesShareTheAttachmentWithoutAReference) {
  Counts counts;
  CountingSingleton handle("TEST.COPY", &counts);
  ASSERT_TRUE(handle.initialize(nullptr));
  CountingSingleton copy("TEST.COPY", &counts);
  copy = handle;
  EXPECT_EQ(copy.getObject(), handle.getObject());
  EXPECT_FALSE(copy.initialize(nullptr)) << "the copy is attached";
  copy.terminate();  // gives back the one reference there is
  EXPECT_EQ(counts.deleted, 1);
}

// Many threads start and end lives of one name while others use it under
// its lock. Each life has exactly one creation and one deletion: while a
// handle holds a reference no second object of the name is made, every
// object is deleted once, and no user sees a deleted or half-made object.
// (The deletion of one life runs outside the singleton mutex, so it may
// overlap the creation of the next.)
TEST(AutoSingletonConcurrency, OneCreationAndOneDeletionPerLife) {
  struct Tracked {
    std::atomic<bool> alive{true};
    int uses = 0;  // changed only under the instance lock
  };
  struct Lives {
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    std::atomic<void*> current{nullptr};
    std::atomic<int> faults{0};
  } lives;

  class TrackedSingleton : public ZnbAutoSingleton {
   public:
    explicit TrackedSingleton(Lives* lives) : lives_(lives) {}
    const char* getId() override { return "TEST.CONCURRENT"; }
    void* createObject() override {
      ++lives_->created;
      std::this_thread::yield();  // let others pile up behind the creator
      auto* tracked = new Tracked;
      lives_->current = tracked;
      return tracked;
    }
    void deleteObject(void* object) override {
      auto* tracked = static_cast<Tracked*>(object);
      if (!tracked->alive.exchange(false)) ++lives_->faults;
      ++lives_->deleted;
      delete tracked;
    }

   private:
    Lives* lives_;
  };

  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&lives, t] {
      for (int round = 0; round < kRounds; ++round) {
        TrackedSingleton handle(&lives);
        if (!handle.initialize(nullptr)) {
          ++lives.faults;
          continue;
        }
        auto* tracked = static_cast<Tracked*>(handle.getObject());
        // Attached, so this life cannot end and no other can begin.
        if (tracked == nullptr || !tracked->alive || lives.current.load() != tracked) {
          ++lives.faults;
        } else if (t % 2 == 0) {
          handle.lock();
          ++tracked->uses;
          handle.unlock();
        }
        if (t == 1 && round % 8 == 0) {
          // Give the reference back through a second handle instead.
          TrackedSingleton cleaner(&lives);
          if (!cleaner.cleanupOnly()) ++lives.faults;
        } else {
          handle.terminate();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(lives.faults, 0);
  EXPECT_GT(lives.created, 0);
  EXPECT_EQ(lives.created, lives.deleted);
}

TEST(AutoSingletonConcurrency, CreatorsReferenceGivenBackByAnotherThreadAsSoonAsItIsReady) {
  // A shared object whose creating handle is never terminated: another
  // thread gives its reference back with cleanupOnly as soon as it can, even
  // while the creator is still on its way out of initialize. The record must
  // stay whole until the creator is done with it (the sanitizers see it when
  // it does not), and every life ends exactly once.
  Counts counts;
  constexpr int kLives = 2000;
  std::atomic<int> lives{0};
  std::thread creator([&] {
    for (int life = 0; life < kLives; ++life) {
      CountingSingleton handle("TEST.HANDED_BACK", &counts);
      bool created = false;
      if (!handle.initialize(&created) || !created) break;
      ++lives;
      while (counts.deleted.load() <= life) std::this_thread::yield();
    }
  });
  std::thread cleaner([&] {
    while (counts.deleted.load() < kLives) {
      // A creation counts inside createObject, before initialize returns.
      if (counts.deleted.load() < counts.created.load()) {
        CountingSingleton other("TEST.HANDED_BACK", &counts);
        other.cleanupOnly();
      } else {
        std::this_thread::yield();
      }
    }
  });
  creator.join();
  cleaner.join();
  EXPECT_EQ(lives.load(), kLives);
  EXPECT_EQ(counts.created.load(), kLives);
  EXPECT_EQ(counts.deleted.load(), kLives);
}

// ---- ZnbSingleton -------------------------------------------------------------

struct AssertionLog {
  static std::vector<std::string>& messages() {
    static std::vector<std::string> all;
    return all;
  }
  static bool& armed() {
    static bool on = false;
    return on;
  }
  static void handler(const char* message, const char*, int, void*) {
    if (armed()) messages().push_back(message);
  }
};

class SingletonTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Handlers stay registered for the process: register once, also when
    // the tests are repeated.
    static const bool registered = (znbRegisterAssertionHandler(AssertionLog::handler, nullptr), true);
    (void)registered;
  }
  void SetUp() override {
    AssertionLog::messages().clear();
    AssertionLog::armed() = true;
  }
  void TearDown() override { AssertionLog::armed() = false; }
  static std::vector<std::string>& reported() { return AssertionLog::messages(); }
};

TEST_F(SingletonTableTest, CountsReferencesAndFreesTheLastSlot) {
  int p = 1;
  ZnbSingleton::createRef("a", &p);
  EXPECT_EQ(ZnbSingleton::getRef("a"), &p);
  EXPECT_FALSE(ZnbSingleton::decRef("a"));
  EXPECT_TRUE(ZnbSingleton::decRef("a"));
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(ZnbSingleton::getRef("a"), nullptr);
  EXPECT_FALSE(ZnbSingleton::decRef("a"));
  EXPECT_EQ(reported(), std::vector<std::string>{"bad id"});
}

TEST_F(SingletonTableTest, FreeSlotsAreReusedAndTheTableGrowsByOne) {
  int a = 1, b = 2, c = 3;
  ZnbSingleton::createRef("a", &a);
  ZnbSingleton::createRef("b", &b);
  EXPECT_TRUE(ZnbSingleton::decRef("a"));  // frees a slot, b keeps the table
  ZnbSingleton::createRef("c", &c);
  ZnbSingleton::createRef("C", &a);  // case matters
  EXPECT_EQ(ZnbSingleton::getRef("b"), &b);
  EXPECT_EQ(ZnbSingleton::getRef("c"), &c);
  EXPECT_EQ(ZnbSingleton::getRef("C"), &a);
  EXPECT_EQ(ZnbSingleton::getRef("a"), nullptr);
  for (const char* id : {"b", "c", "C"}) {
    EXPECT_FALSE(ZnbSingleton::decRef(id));
    EXPECT_TRUE(ZnbSingleton::decRef(id));
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(SingletonTableTest, MisuseIsReportedAndChangesNothing) {
  int p = 1, q = 2;
  ZnbSingleton::createRef("dup", &p);
  ZnbSingleton::createRef("dup", &q);
  EXPECT_EQ(ZnbSingleton::getRef("dup"), &p);
  ZnbSingleton::createRef("", &q);
  ZnbSingleton::createRef(nullptr, &q);
  EXPECT_FALSE(ZnbSingleton::decRef(""));
  EXPECT_FALSE(ZnbSingleton::decRef("missing"));
  EXPECT_EQ(ZnbSingleton::getRef(""), nullptr);
  EXPECT_EQ(reported(), (std::vector<std::string>{"id already exists", "bad id", "bad id", "bad id", "bad id"}));
  EXPECT_FALSE(ZnbSingleton::decRef("dup"));
  EXPECT_TRUE(ZnbSingleton::decRef("dup"));
}

TEST_F(SingletonTableTest, LongIdsAreKnownByTheirFirst255Bytes) {
  int p = 1;
  const std::string id(300, 'k');
  ZnbSingleton::createRef(id.c_str(), &p);
  EXPECT_EQ(ZnbSingleton::getRef(id.c_str()), &p);
  EXPECT_EQ(ZnbSingleton::getRef(id.substr(0, 255).c_str()), &p);
  EXPECT_EQ(ZnbSingleton::getRef(id.substr(0, 254).c_str()), nullptr);
  ZnbSingleton::createRef(id.c_str(), &p);
  EXPECT_EQ(reported(), std::vector<std::string>{"id already exists"});
  EXPECT_FALSE(ZnbSingleton::decRef(id.c_str()));
  EXPECT_FALSE(ZnbSingleton::decRef(id.c_str()));
  EXPECT_TRUE(ZnbSingleton::decRef(id.c_str()));
}

}  // namespace
