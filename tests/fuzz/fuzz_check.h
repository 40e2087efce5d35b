// What a fuzz target checks besides "no crash": a broken property stops the
// run like a crash, so libFuzzer keeps the input and the replay test fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                                          \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond);        \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)
