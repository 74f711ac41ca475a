// Shared pieces of the fuzz targets: a guard that turns the product's process
// ends (exit, _exit) into a normal end of one input, and small input helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs fn(arg). When the code under test ends the process through exit or _exit
// (the fatal exit, a usage error, the end of a connection), the call returns
// instead, with the status; otherwise it returns -1. Everything the product had
// allocated on the way stays allocated, as it would until the process ended.
int fuzz_call(void (*fn)(void *), void *arg);
// True while fuzz_call is running the code under test.
bool fuzz_in_call();

// A NUL-terminated copy of the input in a heap block of exactly size + 1 bytes, so
// that the sanitizer sees every read past its end.
std::vector<char> fuzz_text(const uint8_t *data, size_t size);

// The input cut at each sep into pieces (an empty last piece is dropped).
std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, char sep);

// A private directory for the target's files, made at the first call and removed
// when the fuzzer ends.
const std::string &fuzz_scratch_dir();

// Writes the bytes to path (replacing it); aborts when that fails, since a target
// that cannot set up its input tests nothing.
void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size);
