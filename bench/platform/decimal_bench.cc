// 52-digit decimal arithmetic and text conversion beside two peers: a
// software decimal float of at least 52 digits (cpp_dec_float<52>, when its
// header-only library is installed) and GCC's 34-digit _Decimal128, which
// shows the scale of a fixed-width decimal type.
//
// Operands have 30 to 52 significant digits, adjusted exponents from -20 to
// 20 and a quarter of them negative; they are written as plain text with a
// point or in scientific notation. They come from a fixed SplitMix64 stream
// that decimal_vs_python.py reproduces, so Python's decimal is timed on the
// very same operands. Each iteration takes the next pair from a pool of
// 1024, so nothing folds to a constant.

#include "decsext.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if __has_include(<boost/multiprecision/cpp_dec_float.hpp>)
#include <boost/multiprecision/cpp_dec_float.hpp>
#define ZNB_HAVE_CPP_DEC_FLOAT 1
#endif

// GCC's decimal types; clang has no decimal float support and does not
// define the 128-bit decimal limits.
#if defined(__DEC128_MANT_DIG__) && __has_include(<decimal/decimal>)
#include <decimal/decimal>
#define ZNB_HAVE_DECIMAL128 1
#endif

namespace {

constexpr size_t kPool = 1024;  // a power of two, indexed with a mask

// One operand: its text and its parts (sign, coefficient digits most
// significant first, exponent of the last digit).
struct Operand {
  std::string text;
  bool negative;
  std::string digits;
  int exponent;
};

class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// The operand of these digits and sign whose first digit has the given
// power of ten, in the text the operand pools use.
Operand operandOf(const std::string& digits, int adjusted, bool negative) {
  Operand op;
  op.digits = digits;
  op.negative = negative;
  op.exponent = adjusted - (static_cast<int>(digits.size()) - 1);
  if (op.negative) op.text.push_back('-');
  if (adjusted >= 0) {  // the point falls inside the digits (at most 21 of at least 30)
    op.text += op.digits.substr(0, static_cast<size_t>(adjusted) + 1);
    op.text += '.';
    op.text += op.digits.substr(static_cast<size_t>(adjusted) + 1);
  } else if (adjusted >= -6) {
    op.text += "0.";
    op.text.append(static_cast<size_t>(-adjusted - 1), '0');
    op.text += op.digits;
  } else {
    op.text += op.digits.substr(0, 1);
    op.text += '.';
    op.text += op.digits.substr(1);
    op.text += 'E';
    op.text += std::to_string(adjusted);
  }
  return op;
}

Operand makeOperand(SplitMix64& rng) {
  std::string digits;
  const int digitCount = 30 + static_cast<int>(rng.next() % 23);
  digits.push_back(static_cast<char>('1' + rng.next() % 9));
  for (int i = 1; i < digitCount; ++i) digits.push_back(static_cast<char>('0' + rng.next() % 10));
  const int adjusted = static_cast<int>(rng.next() % 41) - 20;
  const bool negative = rng.next() % 4 == 0;
  return operandOf(digits, adjusted, negative);
}

// Pool a then pool b, drawn in that order from one stream seeded with 1952.
// Pool close is pool b with every even entry moved to the sign and the
// adjusted exponent of its partner in a, so that ordering them takes the
// digits.
struct Operands {
  std::vector<Operand> a;
  std::vector<Operand> b;
  std::vector<Operand> close;
};

const Operands& operands() {
  static const Operands pools = [] {
    SplitMix64 rng(1952);
    Operands p;
    for (size_t i = 0; i < kPool; ++i) p.a.push_back(makeOperand(rng));
    for (size_t i = 0; i < kPool; ++i) p.b.push_back(makeOperand(rng));
    for (size_t i = 0; i < kPool; ++i) {
      const Operand& a = p.a[i];
      const int adjusted = a.exponent + static_cast<int>(a.digits.size()) - 1;
      p.close.push_back(i % 2 == 0 ? operandOf(p.b[i].digits, adjusted, a.negative) : p.b[i]);
    }
    return p;
  }();
  return pools;
}

// ---- The implementations, each behind the same small interface ---------------------

struct Ours {
  using Value = decSext;
  static decContext& context() {
    static decContext ctx = [] {
      decContext c;
      decContextDefault(&c, DEC_INIT_DECSEXT);
      return c;
    }();
    return ctx;
  }
  static Value fromText(const char* text) {
    Value v;
    decSextFromString(&v, text, &context());
    return v;
  }
  static Value fromOperand(const Operand& op) { return fromText(op.text.c_str()); }
  static Value absolute(const Value& v) {
    Value r;
    decSextCopyAbs(&r, &v);
    return r;
  }
  static Value add(const Value& a, const Value& b) {
    Value r;
    decSextAdd(&r, &a, &b, &context());
    return r;
  }
  static Value subtract(const Value& a, const Value& b) {
    Value r;
    decSextSubtract(&r, &a, &b, &context());
    return r;
  }
  static Value multiply(const Value& a, const Value& b) {
    Value r;
    decSextMultiply(&r, &a, &b, &context());
    return r;
  }
  // Whether a < b, read from the three-way result's sign.
  static bool less(const Value& a, const Value& b) {
    Value r;
    decSextCompare(&r, &a, &b, &context());
    return decSextIsNegative(&r) != 0;
  }
  static Value divide(const Value& a, const Value& b) {
    Value r;
    decSextDivide(&r, &a, &b, &context());
    return r;
  }
  static Value squareRoot(const Value& a) {
    Value r;
    decSextSquareRoot(&r, &a, &context());
    return r;
  }
  // The C interface writes into a buffer the caller keeps; the text is then
  // taken into a std::string, the kind of result the peer's str() hands back,
  // so both sides pay for one owned string.
  static std::string toText(const Value& v) {
    char text[DECSEXT_String];
    return std::string(decSextToString(&v, text));
  }
};

#ifdef ZNB_HAVE_CPP_DEC_FLOAT
struct CppDecFloat {
  // Expression templates off, so each operator is one evaluated operation.
  using Value = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<52>,
                                              boost::multiprecision::et_off>;
  static Value fromText(const char* text) { return Value(text); }
  static Value fromOperand(const Operand& op) { return fromText(op.text.c_str()); }
  static Value absolute(const Value& v) { return boost::multiprecision::abs(v); }
  static Value add(const Value& a, const Value& b) { return a + b; }
  static Value subtract(const Value& a, const Value& b) { return a - b; }
  static Value multiply(const Value& a, const Value& b) { return a * b; }
  static bool less(const Value& a, const Value& b) { return a < b; }
  static Value divide(const Value& a, const Value& b) { return a / b; }
  static Value squareRoot(const Value& a) { return boost::multiprecision::sqrt(a); }
  // All significant digits, the library's own notation choice.
  static std::string toText(const Value& v) { return v.str(); }
};
#endif

#ifdef ZNB_HAVE_DECIMAL128
// GCC's runtime offers arithmetic and binary conversions for _Decimal128 but
// neither a square root nor text conversion, so this peer runs add,
// subtract, multiply, divide and compare only. Operands keep their first 34 digits.
struct Decimal128 {
  using Value = std::decimal::decimal128;
  static Value fromOperand(const Operand& op) {
    const std::string kept = op.digits.substr(0, 34);
    const int exponent = op.exponent + static_cast<int>(op.digits.size() - kept.size());
    // Two halves of at most 17 digits each; their sum is exact in 34 digits.
    const size_t split = kept.size() - 17;
    const Value high = std::decimal::make_decimal128(std::stoll(kept.substr(0, split)), exponent + 17);
    const Value low = std::decimal::make_decimal128(std::stoll(kept.substr(split)), exponent);
    const Value v = high + low;
    return op.negative ? -v : v;
  }
  static Value absolute(const Value& v) { return v < Value(0) ? -v : v; }
  static Value add(const Value& a, const Value& b) { return a + b; }
  static Value subtract(const Value& a, const Value& b) { return a - b; }
  static Value multiply(const Value& a, const Value& b) { return a * b; }
  static bool less(const Value& a, const Value& b) { return a < b; }
  static Value divide(const Value& a, const Value& b) { return a / b; }
};
#endif

template <class Impl>
std::vector<typename Impl::Value> values(const std::vector<Operand>& ops, bool absolute = false) {
  std::vector<typename Impl::Value> out;
  out.reserve(ops.size());
  for (const Operand& op : ops) {
    const typename Impl::Value v = Impl::fromOperand(op);
    out.push_back(absolute ? Impl::absolute(v) : v);
  }
  return out;
}

// ---- The loops ----------------------------------------------------------------------

template <class Impl, class Op>
void binaryLoop(benchmark::State& state, Op op, bool close = false) {
  const auto a = values<Impl>(operands().a);
  const auto b = values<Impl>(close ? operands().close : operands().b);
  size_t i = 0;
  for (auto _ : state) {
    auto r = op(a[i], b[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kPool - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <class Impl>
void addLoop(benchmark::State& state) {
  binaryLoop<Impl>(state, [](const auto& x, const auto& y) { return Impl::add(x, y); });
}

template <class Impl>
void subtractLoop(benchmark::State& state) {
  binaryLoop<Impl>(state, [](const auto& x, const auto& y) { return Impl::subtract(x, y); });
}

// Half the pairs share their adjusted exponent (b's digits shifted to a's
// top), so the coefficients are compared, not just the exponents.
template <class Impl>
void compareLoop(benchmark::State& state) {
  binaryLoop<Impl>(state, [](const auto& x, const auto& y) { return Impl::less(x, y); },
                   /*close=*/true);
}

template <class Impl>
void multiplyLoop(benchmark::State& state) {
  binaryLoop<Impl>(state, [](const auto& x, const auto& y) { return Impl::multiply(x, y); });
}

template <class Impl>
void divideLoop(benchmark::State& state) {
  binaryLoop<Impl>(state, [](const auto& x, const auto& y) { return Impl::divide(x, y); });
}

template <class Impl>
void squareRootLoop(benchmark::State& state) {
  const auto a = values<Impl>(operands().a, /*absolute=*/true);
  size_t i = 0;
  for (auto _ : state) {
    auto r = Impl::squareRoot(a[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kPool - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <class Impl>
void fromTextLoop(benchmark::State& state) {
  const std::vector<Operand>& ops = operands().a;
  size_t i = 0;
  for (auto _ : state) {
    auto r = Impl::fromText(ops[i].text.c_str());
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kPool - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <class Impl>
void toTextLoop(benchmark::State& state) {
  const auto a = values<Impl>(operands().a);
  size_t i = 0;
  for (auto _ : state) {
    auto text = Impl::toText(a[i]);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    i = (i + 1) & (kPool - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// ---- Add ----------------------------------------------------------------------------

void BM_Decimal_Add_Ours(benchmark::State& state) { addLoop<Ours>(state); }
BENCHMARK(BM_Decimal_Add_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_Add_CppDecFloat(benchmark::State& state) { addLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_Add_CppDecFloat);
#endif
#ifdef ZNB_HAVE_DECIMAL128
void BM_Decimal_Add_Decimal128(benchmark::State& state) { addLoop<Decimal128>(state); }
BENCHMARK(BM_Decimal_Add_Decimal128);
#endif

// ---- Subtract -----------------------------------------------------------------------

void BM_Decimal_Subtract_Ours(benchmark::State& state) { subtractLoop<Ours>(state); }
BENCHMARK(BM_Decimal_Subtract_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_Subtract_CppDecFloat(benchmark::State& state) { subtractLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_Subtract_CppDecFloat);
#endif
#ifdef ZNB_HAVE_DECIMAL128
void BM_Decimal_Subtract_Decimal128(benchmark::State& state) { subtractLoop<Decimal128>(state); }
BENCHMARK(BM_Decimal_Subtract_Decimal128);
#endif

// ---- Compare (a < b) ----------------------------------------------------------------

void BM_Decimal_Compare_Ours(benchmark::State& state) { compareLoop<Ours>(state); }
BENCHMARK(BM_Decimal_Compare_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_Compare_CppDecFloat(benchmark::State& state) { compareLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_Compare_CppDecFloat);
#endif
#ifdef ZNB_HAVE_DECIMAL128
void BM_Decimal_Compare_Decimal128(benchmark::State& state) { compareLoop<Decimal128>(state); }
BENCHMARK(BM_Decimal_Compare_Decimal128);
#endif

// ---- Multiply -----------------------------------------------------------------------

void BM_Decimal_Multiply_Ours(benchmark::State& state) { multiplyLoop<Ours>(state); }
BENCHMARK(BM_Decimal_Multiply_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_Multiply_CppDecFloat(benchmark::State& state) { multiplyLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_Multiply_CppDecFloat);
#endif
#ifdef ZNB_HAVE_DECIMAL128
void BM_Decimal_Multiply_Decimal128(benchmark::State& state) { multiplyLoop<Decimal128>(state); }
BENCHMARK(BM_Decimal_Multiply_Decimal128);
#endif

// ---- Divide -------------------------------------------------------------------------

void BM_Decimal_Divide_Ours(benchmark::State& state) { divideLoop<Ours>(state); }
BENCHMARK(BM_Decimal_Divide_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_Divide_CppDecFloat(benchmark::State& state) { divideLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_Divide_CppDecFloat);
#endif
#ifdef ZNB_HAVE_DECIMAL128
void BM_Decimal_Divide_Decimal128(benchmark::State& state) { divideLoop<Decimal128>(state); }
BENCHMARK(BM_Decimal_Divide_Decimal128);
#endif

// ---- Square root (operands made non-negative) ---------------------------------------

void BM_Decimal_SquareRoot_Ours(benchmark::State& state) { squareRootLoop<Ours>(state); }
BENCHMARK(BM_Decimal_SquareRoot_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_SquareRoot_CppDecFloat(benchmark::State& state) { squareRootLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_SquareRoot_CppDecFloat);
#endif

// ---- From text ----------------------------------------------------------------------

void BM_Decimal_FromText_Ours(benchmark::State& state) { fromTextLoop<Ours>(state); }
BENCHMARK(BM_Decimal_FromText_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_FromText_CppDecFloat(benchmark::State& state) { fromTextLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_FromText_CppDecFloat);
#endif

// ---- To text ------------------------------------------------------------------------

void BM_Decimal_ToText_Ours(benchmark::State& state) { toTextLoop<Ours>(state); }
BENCHMARK(BM_Decimal_ToText_Ours);
#ifdef ZNB_HAVE_CPP_DEC_FLOAT
void BM_Decimal_ToText_CppDecFloat(benchmark::State& state) { toTextLoop<CppDecFloat>(state); }
BENCHMARK(BM_Decimal_ToText_CppDecFloat);
#endif

}  // namespace

BENCHMARK_MAIN();
