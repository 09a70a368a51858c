// RTProfiler: per-name totals of section times in portable-layer stamps.

#include "znb/profiler.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "znlog.h"
#include "znsys.h"

namespace {

// Names are cut to this many bytes before they key the totals, so names that share their first 255
// bytes add into one entry.
constexpr size_t kMaxName = 255;

// a + b in stamp form, carrying 1000 microseconds into a millisecond and
// 1000 milliseconds into a second.
NpStamp addStamps(const NpStamp& a, const NpStamp& b) {
  // Example: 0 s 999 ms 700 µs plus 0 s 1 ms 500 µs gives 1200 µs, kept as 200 with 1 carried;
  // then 999 + 1 + 1 = 1001 ms, kept as 1 with 1 carried; the result is 1 s 1 ms 200 µs.
  int micros = a.micros + b.micros;
  int millis = a.millis + b.millis + micros / 1000;
  NpStamp sum;
  sum.micros = static_cast<uint16_t>(micros % 1000);
  sum.millis = static_cast<uint16_t>(millis % 1000);
  sum.seconds = a.seconds + b.seconds + millis / 1000;
  return sum;
}

// Microseconds are dropped, so 3 s 250 ms 900 µs gives 3250; totals beyond the int range are
// clamped rather than wrapped.
int toMilliseconds(const NpStamp& t) {
  const int64_t ms = t.seconds * 1000 + t.millis;
  return static_cast<int>(std::clamp<int64_t>(ms, INT_MIN, INT_MAX));
}

std::string cutName(const char* name) {
  if (name == nullptr) return std::string();
  return std::string(name, strnlen(name, kMaxName));
}

}  // namespace

// stack holds one entry per enter() not yet matched by exit(); totals maps each cut name to its
// summed own time and section count; walk is the cursor of getId().
struct RTProfiler::State {
  struct Open {
    NpStamp start;
    NpStamp nested;  // time of sections completed inside this one
  };
  struct Total {
    NpStamp time;
    int32_t count;
  };

  ZnLogger* logger = znlogGetLogger("ZN.RTProfiler");
  std::vector<Open> stack;
  std::map<std::string, Total> totals;
  // Must be reset to end() whenever totals is cleared or replaced, since that leaves the old
  // iterator dangling.
  std::map<std::string, Total>::iterator walk = totals.end();
};

// Memory failures never leave the profiler: a profiler without state (its
// construction ran out of memory) does nothing, and a section that cannot be
// recorded is dropped.
RTProfiler::RTProfiler() : state(new (std::nothrow) State) {}

RTProfiler::~RTProfiler() { delete state; }

// Only the totals are copied; open sections are dropped, and a failed copy or a source without
// state leaves this profiler with empty totals.
RTProfiler& RTProfiler::operator=(const RTProfiler& other) {
  if (this != &other && state != nullptr) {
    state->stack.clear();
    state->totals.clear();
    if (other.state != nullptr) {
      try {
        state->totals = other.state->totals;
      } catch (const std::bad_alloc&) {
        state->totals.clear();
      }
    }
    state->walk = state->totals.end();
  }
  return *this;
}

void RTProfiler::enter() {
  if (state == nullptr) return;
  State::Open open{};
  np_stamp_current(&open.start);
  try {
    state->stack.push_back(open);
  } catch (const std::bad_alloc&) {
    // The matching exit then finds no section (or an outer one's).
  }
}

void RTProfiler::exit(const char* name) {
  if (state == nullptr) return;
  NpStamp now{};
  np_stamp_current(&now);
  if (state->stack.empty()) {
    if (state->logger != nullptr) {
      ZN_LOG(state->logger, 5, "Inconsistent profile entry/exit count for %s.",
             name != nullptr ? name : "");
    }
    return;
  }
  const State::Open section = state->stack.back();
  state->stack.pop_back();
  NpStamp elapsed{};
  np_stamp_diff(&now, &section.start, &elapsed);
  // The whole elapsed time of this section is added to the enclosing one's nested time. For
  // example, an outer section of 100 ms holding an inner one of 30 ms records 30 for the inner and
  // 70 for the outer.
  if (!state->stack.empty()) {
    State::Open& outer = state->stack.back();
    outer.nested = addStamps(outer.nested, elapsed);
  }
  NpStamp own{};
  np_stamp_diff(&elapsed, &section.nested, &own);

  try {
    // A new name starts at count 1 with this section's own time; an existing name adds to its time
    // and count.
    auto [it, inserted] = state->totals.try_emplace(cutName(name), State::Total{own, 1});
    if (!inserted) {
      it->second.time = addStamps(it->second.time, own);
      ++it->second.count;
    }
  } catch (const std::bad_alloc&) {
    // This section's time is lost; the totals stay consistent.
  }
}

bool RTProfiler::getData(const char* name, int* milliseconds, int* count) {
  // Outputs are zeroed first, so they read 0 on every false return.
  if (milliseconds != nullptr) *milliseconds = 0;
  if (count != nullptr) *count = 0;
  if (state == nullptr) return false;
  std::string key;
  try {
    key = cutName(name);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto it = state->totals.find(key);
  if (it == state->totals.end()) return false;
  if (milliseconds != nullptr) *milliseconds = toMilliseconds(it->second.time);
  if (count != nullptr) *count = it->second.count;
  return true;
}

// A walk starts with first set to true and advances on each later call, in name order; it returns
// null at the end. The pointer names a key in totals, so reset() or assignment leaves it dangling.
const char* RTProfiler::getId(bool first) {
  if (state == nullptr) return nullptr;
  if (first) {
    state->walk = state->totals.begin();
  } else if (state->walk != state->totals.end()) {
    ++state->walk;
  }
  return state->walk == state->totals.end() ? nullptr : state->walk->first.c_str();
}

void RTProfiler::dump(const char* label) {
  if (state == nullptr) return;
  ZnLogger* logger = state->logger;
  if (logger == nullptr || logger->getLevel() > 1) return;
  ZN_LOG(logger, 1, "Profiler dump %s", label != nullptr ? label : "");
  for (const auto& [name, total] : state->totals) {
    ZN_LOG(logger, 1, "%s,%d,%d", name.c_str(), toMilliseconds(total.time), total.count);
  }
}

void RTProfiler::reset(const char* label) {
  if (state == nullptr) return;
  if (state->logger != nullptr) {
    ZN_LOG(state->logger, 1, "Profiler reset %s", label != nullptr ? label : "");
  }
  // Open sections are dropped too, so an exit() for a section entered before the reset finds the
  // stack empty and logs the inconsistency.
  state->stack.clear();
  state->totals.clear();
  state->walk = state->totals.end();
}
