// What every fuzz target shares.
#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that fails names itself and stops the
// fuzzer, which keeps the input that broke it.
#define PROPERTY(condition)                                                                  \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// What the code under test prints outside a capture goes nowhere.
inline void silence_stdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}
