#include "znsys.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <limits>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// ---- Time stamps -----------------------------------------------------------

// Relaxed is enough: the switch is made at start-up, and a thread that reads
// the old mode a moment longer only takes one more stamp from the old clock.
std::atomic<bool> safeMode{false};

NpStamp fromMicros(int64_t seconds, int64_t micros) {
  NpStamp stamp;
  stamp.seconds = seconds;
  stamp.millis = static_cast<uint16_t>(micros / 1000);
  stamp.micros = static_cast<uint16_t>(micros % 1000);
  return stamp;
}

// ---- Identifiers -------------------------------------------------------------

constexpr int kPrefixChars = 9;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Base-36 digits of the largest counter: with the prefix and the '-' the text
// must fit in 23 characters.
constexpr int base36Digits(uint64_t value) {
  int digits = 1;
  while (value >= 36) {
    value /= 36;
    ++digits;
  }
  return digits;
}
static_assert(kPrefixChars + 1 + base36Digits(std::numeric_limits<uint64_t>::max()) <= 23,
              "an identifier must fit in 24 bytes with its terminator");

uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// The per-process part of every identifier. Two processes alive at once have
// different ids; a later process with a recycled id starts at another time;
// the random bits separate processes of different containers that share both.
// The prefix is 9 base-36 digits (about 46 bits) of the mix.
struct Prefix {
  char text[kPrefixChars];
};

Prefix makePrefix() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  seed = mix64(seed ^ (static_cast<uint64_t>(getpid()) << 40));
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) {
    seed = mix64(seed ^ random);
  }
  Prefix prefix;
  for (int i = kPrefixChars - 1; i >= 0; --i) {
    prefix.text[i] = kDigits[seed % 36];
    seed /= 36;
  }
  return prefix;
}

// The prefix lives in atomics of one byte each, so that a child after fork
// can renew it while readers in the parent never race with a write.
struct UniqState {
  std::atomic<char> prefix[kPrefixChars] = {};
  std::atomic<uint64_t> counter{0};

  void setPrefix(const Prefix& p) {
    for (int i = 0; i < kPrefixChars; ++i) prefix[i].store(p.text[i], std::memory_order_relaxed);
  }
};

// Constant-initialized; never destroyed, so identifiers may be asked for
// during static destruction.
UniqState uniqState;

// A child of fork would otherwise continue the parent's sequence under the
// parent's prefix, and both would hand out the same identifiers.
void renewPrefixInChild() { uniqState.setPrefix(makePrefix()); }

// The prefix is made and the fork handler registered when the library loads,
// before any thread of the process can ask for an identifier or fork: a lazy
// start could be cut by a fork in another thread half way, leaving the child
// waiting for a start that never ends.
[[maybe_unused]] const bool kUniqReady = [] {
  uniqState.setPrefix(makePrefix());
  pthread_atfork(nullptr, nullptr, renewPrefixInChild);
  return true;
}();

}  // namespace

int np_stamp_current(NpStamp* stamp) {
  if (stamp == nullptr) return -1;
  timespec now{};
  const clockid_t clock = safeMode.load(std::memory_order_relaxed) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
  if (clock_gettime(clock, &now) != 0) return -1;
  *stamp = fromMicros(now.tv_sec, now.tv_nsec / 1000);
  return 0;
}

int np_stamp_diff(const NpStamp* a, const NpStamp* b, NpStamp* result) {
  if (a == nullptr || b == nullptr || result == nullptr) return -1;
  // Sub-second parts in microseconds: each side is below 66 seconds' worth
  // even unnormalized, so this cannot overflow, and a floored division moves
  // whole seconds of it (negative included) into the seconds.
  int64_t micros = (int64_t{a->millis} * 1000 + a->micros) - (int64_t{b->millis} * 1000 + b->micros);
  int64_t carry = micros / kMicrosPerSecond;
  micros %= kMicrosPerSecond;
  if (micros < 0) {
    micros += kMicrosPerSecond;
    --carry;
  }
  int64_t seconds = 0;
  const bool overflow =
      __builtin_sub_overflow(a->seconds, b->seconds, &seconds) || __builtin_add_overflow(seconds, carry, &seconds);
  if (overflow) {
    // The true difference is a->seconds - b->seconds + carry with |carry|
    // tiny, so its sign is that of the seconds' difference.
    *result = a->seconds > b->seconds ? NpStamp{std::numeric_limits<int64_t>::max(), 999, 999}
                                      : NpStamp{std::numeric_limits<int64_t>::min(), 0, 0};
    return 0;
  }
  *result = fromMicros(seconds, micros);
  return 0;
}

void np_stamp_set_safe_mode() { safeMode.store(true, std::memory_order_relaxed); }

int np_uniq_s64(char* buffer) {
  if (buffer == nullptr) return -1;
  uint64_t n = uniqState.counter.fetch_add(1, std::memory_order_relaxed);
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kDigits[n % 36];
    n /= 36;
  } while (n != 0);
  char* out = buffer;
  for (int i = 0; i < kPrefixChars; ++i) *out++ = uniqState.prefix[i].load(std::memory_order_relaxed);
  *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return 0;
}
