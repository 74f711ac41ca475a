// Helpers of the decoder tests: the bzip2 command as oracle, a decode loop that
// hands the decoder an exactly sized heap copy (so the sanitizers see any read
// past it), and bit-level tools to build and damage streams.
#pragma once

#include "core/unbz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using bytes = std::vector<unsigned char>;

inline bytes to_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// A private directory for the oracle's files, removed at exit.
inline const std::string &scratch_dir()
{
    static std::string dir = [] {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/unbz-test.XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        std::string cleanup = "rm -rf '" + templ + "'";
        static std::string at_exit_command = cleanup;
        atexit([] { (void)!system(at_exit_command.c_str()); });
        return templ;
    }();
    return dir;
}

inline bytes read_file(const std::string &path)
{
    bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

inline void write_file(const std::string &path, const bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
}

// Debian's bzip2 command at the given block size. It is a native program, which
// also runs from a test under emulation.
inline bytes bzip2_compress(const bytes &data, int level)
{
    static int serial;
    std::string base = scratch_dir() + "/" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    write_file(base + ".in", data);
    std::string cmd = "bzip2 -" + std::to_string(level) + " -c < '" + base + ".in' > '" + base + ".bz2'";
    int rc = system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    bytes out = read_file(base + ".bz2");
    unlink((base + ".in").c_str());
    unlink((base + ".bz2").c_str());
    return out;
}

struct decode_result {
    int open_rc = 0;
    int final_rc = 0;  // the first negative read result
    bytes out;
};

// Decodes with reads whose sizes cycle through chunks; stops at the first negative
// result and checks that the result then sticks.
inline decode_result decode(const bytes &stream, std::vector<int> chunks = {65536})
{
    decode_result r;
    std::unique_ptr<unsigned char[]> input(new unsigned char[stream.size()]);
    if (!stream.empty())
        memcpy(input.get(), stream.data(), stream.size());
    unbz_state *s = nullptr;
    r.open_rc = unbz_open(&s, input.get(), stream.size());
    EXPECT_NE(s, nullptr);
    if (r.open_rc == 0) {
        std::vector<char> buf(65536);
        size_t turn = 0;
        for (int zero_reads = 0; zero_reads < 2;) {
            int want = chunks[turn++ % chunks.size()];
            int n = unbz_read(s, buf.data(), want);
            if (n < 0) {
                r.final_rc = n;
                EXPECT_EQ(unbz_read(s, buf.data(), 16), n) << "a negative result must stick";
                break;
            }
            EXPECT_LE(n, want);
            zero_reads = n == 0 ? zero_reads + 1 : 0;
            r.out.insert(r.out.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_LT(r.final_rc, 0) << "the decoder kept returning 0 bytes";
    }
    unbz_close(s);
    return r;
}

// Offsets in bits of every block signature in a stream.
inline std::vector<size_t> block_offsets(const bytes &stream)
{
    constexpr uint64_t signature = 0x314159265359;
    std::vector<size_t> found;
    uint64_t window = 0;
    for (size_t bit = 0; bit < stream.size() * 8; bit++) {
        window = ((window << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1)) & 0xffffffffffff;
        if (bit >= 47 && window == signature)
            found.push_back(bit - 47);
    }
    return found;
}

inline void flip_bit(bytes &stream, size_t bit)
{
    stream[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
}

inline bool bit_at(const bytes &stream, size_t bit)
{
    return (stream[bit / 8] >> (7 - bit % 8)) & 1;
}

// Data shapes that reach the format's different paths.
inline bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// Runs of random bytes with lengths 1 to 600: the final run-length step with every
// repeat count, and long RUNA/RUNB runs after the transform.
inline bytes run_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        size_t len = 1 + rng() % 600;
        if (rng() % 4 == 0)
            len = 1 + rng() % 6;  // around the four-byte threshold
        out.insert(out.end(), std::min(len, n - out.size()), static_cast<unsigned char>(rng() % 7 + 'a'));
    }
    return out;
}

inline bytes text_bytes(size_t n, uint32_t seed)
{
    static const char *words[] = {"the", "web", "server", "answers", "GET", "requests", "with",
                                  "files", "below", "its", "root", "and", "runs", "CGI", "scripts",
                                  "login", "telnet", "session", "\n", "pseudo-terminal", ", "};
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + strlen(w));
        out.push_back(' ');
    }
    out.resize(n);
    return out;
}

inline bytes mixed_bytes(size_t n, uint32_t seed)
{
    bytes out;
    uint32_t part = 0;
    while (out.size() < n) {
        size_t len = std::min<size_t>(n - out.size(), 20000 + (seed + part) % 30000);
        bytes piece = part % 3 == 0 ? text_bytes(len, seed + part)
                      : part % 3 == 1 ? run_bytes(len, seed + part)
                                      : random_bytes(len, seed + part);
        out.insert(out.end(), piece.begin(), piece.end());
        part++;
    }
    return out;
}
