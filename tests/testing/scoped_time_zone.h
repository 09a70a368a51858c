// Sets the process's time zone (TZ) for one test and restores it afterwards.

#ifndef ZNB_TESTS_TESTING_SCOPED_TIME_ZONE_H_
#define ZNB_TESTS_TESTING_SCOPED_TIME_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <string>

namespace znb::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadZone_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadZone_ = false;
  std::string old_;
};

}  // namespace znb::testing

#endif  // ZNB_TESTS_TESTING_SCOPED_TIME_ZONE_H_
