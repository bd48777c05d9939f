// What the fuzz targets share: a check that stops the run at a broken
// property, and a source of choices that depends only on the input, so that an
// input replays the same way wherever it is run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

/// The entry point libFuzzer calls, and the replay program too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace songs::fuzz {

/// Stops the run when a property does not hold: libFuzzer keeps the input as a
/// finding, and the replay test fails on it.
#define FUZZ_CHECK(condition, what)                                                  \
  do {                                                                               \
    if (!(condition)) ::songs::fuzz::Broken(__FILE__, __LINE__, #condition, (what)); \
  } while (false)

[[noreturn]] inline void Broken(const char* file, int line, const char* condition, std::string_view what) {
  std::fprintf(stderr, "%s:%d: property broken: %.*s (%s)\n", file, line, static_cast<int>(what.size()),
               what.data(), condition);
  std::abort();
}

/// Choices made from the input's bytes: the same input, the same choices.
class Choices {
 public:
  explicit Choices(std::string_view input) {
    // FNV-1a of the input seeds a SplitMix64 generator.
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    state_ = hash;
  }

  /// A number from |low| to |high|, both included.
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Next() % (high - low + 1); }
  /// True once in |n| times.
  bool OneIn(std::uint64_t n) { return Next() % n == 0; }

 private:
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

}  // namespace songs::fuzz
