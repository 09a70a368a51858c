// The process-wide subject under many threads: authenticating their own
// subjects, accessing and releasing the shared one, while one thread
// installs subjects one after another and another gives back each
// installation's reference as soon as it sees it.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"
#include "core/subject/subject_internal.h"

namespace {

using znb::subject::processSubjectDestructions;
using znb::testing::kBobPassword;
using znb::testing::kDbPassword;
using znb::testing::ss;
using znb::testing::SubjectFixture;
using znb::testing::zs;

class SubjectConcurrency : public SubjectFixture {};

TEST_F(SubjectConcurrency, InstallAccessReleaseAndAuthenticateAtOnce) {
  constexpr int kInstallations = 40;
  constexpr int kUsers = 4;
  const uint64_t destroyedBefore = processSubjectDestructions();
  std::atomic<int> installed{0};
  std::atomic<int> released{0};
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::atomic<int> failures{0};

  std::thread installer([&] {
    for (int i = 0; i < kInstallations; ++i) {
      ASSubject* subject = login(i % 2 == 0 ? "alice" : "bob", i % 2 == 0 ? "alice-pw" : kBobPassword);
      if (subject == nullptr) {
        ++failures;
        continue;
      }
      ZnbString err;
      // Refused while the previous installation still lives (its last user
      // has not released it yet).
      while (!znbSubjectSet(subject, &err)) {
        if (ss(err) != "A process wide subject is already assigned.") {
          ++failures;
          break;
        }
        std::this_thread::yield();
      }
      ++installed;
    }
  });
  // Gives back each installation's reference as soon as it can see the
  // subject, which may be before znbSubjectSet has returned, then waits for
  // that subject's end so that it never gives back the next one's twice.
  std::thread releaser([&] {
    while (released.load() < kInstallations) {
      if (znbSubjectAccess() == nullptr) {
        std::this_thread::yield();
        continue;
      }
      const uint64_t destroyed = processSubjectDestructions();
      znbSubjectRelease();  // the access above
      znbSubjectRelease();  // the installation's
      ++released;
      while (processSubjectDestructions() == destroyed) std::this_thread::yield();
    }
  });
  std::vector<std::thread> users;
  for (int t = 0; t < kUsers; ++t) {
    users.emplace_back([&, t] {
      int round = 0;
      while (!done.load()) {
        if (ASSubject* shared = znbSubjectAccess()) {
          const std::string name = asSubjectGetName(shared);
          if (name != "alice" && name != "bob") ++failures;
          ++seen;
          znbSubjectRelease();
        }
        if (++round % 8 == t) {
          // A subject of the thread's own, used and ended while the shared
          // one comes and goes.
          ASSubject* own = login("alice", "alice-pw");
          ZnbString user, password, err;
          if (own == nullptr || !znbSubjectCredentials(own, zs("DB"), user, password, &err)) ++failures;
          znbSubjectDestroy(own);
        }
      }
    });
  }
  installer.join();
  releaser.join();
  done = true;
  for (auto& user : users) user.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(installed.load(), kInstallations);
  EXPECT_EQ(processSubjectDestructions() - destroyedBefore, static_cast<uint64_t>(kInstallations));
  EXPECT_EQ(znbSubjectAccess(), nullptr);
  EXPECT_FALSE(probeEntryExists());
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "<unset>");
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
