#pragma once

// A broken invariant is a finding like any crash: say which one and abort, so
// libFuzzer keeps the input that caused it.

#include <cstdio>
#include <cstdlib>

#define ORBEL_FUZZ_CHECK(cond, ...)                                                   \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "  " __VA_ARGS__);                                         \
      std::fprintf(stderr, "\n");                                                     \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)
