// Checks the decimal library against vectors.txt, reference results computed
// by gen_vectors.py with an independent decimal implementation at the same
// format and rounding. Every vector must match exactly: result text and
// status bits.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decsext.h"

namespace {

// Holds one tab-separated record: operation, rounding mode as its number, up to three operand
// texts (empty when unused), expected text and expected status in hex. The line field is the
// record's file line, kept for messages.
struct Vector {
  int line;
  std::string op;
  int rounding;
  std::string a;
  std::string b;
  std::string c;
  std::string result;
  uint32_t status;
};

// Splits at every tab, so adjacent tabs give an empty field and a line with no tab gives one
// field. Empty operand fields depend on this.
std::vector<std::string> splitTabs(const std::string& s) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = s.find('\t', start);
    if (tab == std::string::npos) {
      fields.push_back(s.substr(start));
      return fields;
    }
    fields.push_back(s.substr(start, tab - start));
    start = tab + 1;
  }
}

const std::vector<Vector>& vectors() {
  // The list is parsed once, on first use, and shared by every op. Blank and # lines are skipped
  // but still counted, so line matches the file. An unopened file leaves the list empty, and every
  // op then fails its checked > 0 check.
  static const std::vector<Vector> all = [] {
    std::vector<Vector> v;
    std::ifstream in(ZNB_SOURCE_DIR "/tests/platform/decimal/vectors.txt");
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      if (text.empty() || text[0] == '#') continue;
      std::vector<std::string> f = splitTabs(text);
      if (f.size() != 7) {
        ADD_FAILURE() << "malformed vector on line " << line;
        continue;
      }
      v.push_back(Vector{line, f[0], std::stoi(f[1]), f[2], f[3], f[4], f[5],
                         static_cast<uint32_t>(std::stoul(f[6], nullptr, 16))});
    }
    return v;
  }();
  return all;
}

// The reference reports every kind of invalid operation as one condition.
uint32_t folded(uint32_t status) {
  // All invalid-operation causes are cleared, then the single DEC_Invalid_operation bit is set if
  // any was present.
  uint32_t out = status & ~static_cast<uint32_t>(DEC_IEEE_Invalid_operation);
  if ((status & DEC_IEEE_Invalid_operation) != 0) out |= DEC_Invalid_operation;
  return out;
}

decSext operand(const std::string& text) {
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECSEXT);
  decSext v;
  // Operands are read with a default context, whatever the vector's rounding.
  decSextFromString(&v, text.c_str(), &ctx);
  // A subnormal operand is exact; it only reports that it is subnormal.
  EXPECT_EQ(ctx.status & ~static_cast<uint32_t>(DEC_Subnormal), 0u)
      << "operand " << text << " is not exact";
  return v;
}

// Runs one vector; returns the library's result text and status.
std::pair<std::string, uint32_t> run(const Vector& t) {
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECSEXT);
  decContextSetRounding(&ctx, static_cast<rounding>(t.rounding));
  decSext r;
  if (t.op == "fromstring") {
    // fromstring reads the raw text under the vector's rounding, so the conversion's own status is
    // what is compared.
    decSextFromString(&r, t.a.c_str(), &ctx);
  } else {
    decSext a = operand(t.a);
    // Unused operand fields default to the first operand, so one- and two-operand calls simply
    // ignore them.
    decSext b = t.b.empty() ? a : operand(t.b);
    decSext c = t.c.empty() ? a : operand(t.c);
    if (t.op == "add") {
      decSextAdd(&r, &a, &b, &ctx);
    } else if (t.op == "subtract") {
      decSextSubtract(&r, &a, &b, &ctx);
    } else if (t.op == "multiply") {
      decSextMultiply(&r, &a, &b, &ctx);
    } else if (t.op == "divide") {
      decSextDivide(&r, &a, &b, &ctx);
    } else if (t.op == "compare") {
      decSextCompare(&r, &a, &b, &ctx);
    } else if (t.op == "minus") {
      decSextMinus(&r, &a, &ctx);
    } else if (t.op == "abs") {
      decSextAbs(&r, &a, &ctx);
    } else if (t.op == "quantize") {
      decSextQuantize(&r, &a, &b, &ctx);
    } else if (t.op == "divideinteger") {
      decSextDivideInteger(&r, &a, &b, &ctx);
    } else if (t.op == "remainder") {
      decSextRemainder(&r, &a, &b, &ctx);
    } else if (t.op == "remaindernear") {
      decSextRemainderNear(&r, &a, &b, &ctx);
    } else if (t.op == "tointegral") {
      decSextToIntegralValue(&r, &a, &ctx, static_cast<rounding>(t.rounding));
    } else if (t.op == "fma") {
      decSextFMA(&r, &a, &b, &c, &ctx);
    } else if (t.op == "squareroot") {
      // Through the decNumber form, as callers take square roots; the
      // result's trip back is exact, so it adds no status.
      decNumber n;
      decimal192ToNumber(&a, &n);
      decNumberSquareRoot(&n, &n, &ctx);
      decimal192FromNumber(&r, &n, &ctx);
      decSext direct;
      decContext plain;
      decContextDefault(&plain, DEC_INIT_DECSEXT);
      // The direct square root, taken with a default context, must store the same bytes as the
      // decNumber route. Only r's status is compared with the vector.
      decSextSquareRoot(&direct, &a, &plain);
      EXPECT_EQ(std::memcmp(&direct, &r, sizeof r), 0) << "line " << t.line;
    } else if (t.op == "reduce") {
      decSextReduce(&r, &a, &ctx);
    } else {
      ADD_FAILURE() << "unknown op " << t.op << " on line " << t.line;
      // The empty text matches no vector, so an unknown op also counts as a failed vector.
      return {"", 0};
    }
  }
  char text[DECSEXT_String];
  decSextToString(&r, text);
  return {text, folded(ctx.status)};
}

class DecimalOracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DecimalOracleTest, MatchesEveryVector) {
  std::string op = GetParam();
  int checked = 0;
  int failed = 0;
  for (const Vector& t : vectors()) {
    if (t.op != op) continue;
    ++checked;
    std::pair<std::string, uint32_t> got = run(t);
    if (got.first != t.result || got.second != t.status) {
      // Every difference is counted, but only the first 20 are printed.
      if (++failed <= 20) {
        ADD_FAILURE() << "line " << t.line << ": " << op << "(" << t.a << ", " << t.b
                      << ") rounding " << t.rounding << "\n  want " << t.result << " status "
                      << std::hex << t.status << "\n  got  " << got.first << " status "
                      << got.second << std::dec;
      }
    }
  }
  EXPECT_GT(checked, 0) << "no vectors for " << op;
  EXPECT_EQ(failed, 0) << failed << " of " << checked << " vectors differ";
}

INSTANTIATE_TEST_SUITE_P(Ops, DecimalOracleTest,
                         ::testing::Values("add", "subtract", "multiply", "divide", "compare",
                                           "minus", "abs", "fromstring", "quantize",
                                           "divideinteger", "remainder", "remaindernear",
                                           "tointegral", "fma", "squareroot", "reduce"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The op name becomes the test's name suffix, such as add.
                           return std::string(info.param);
                         });

}  // namespace
