// The decoder against Debian's bzip2: its streams decode to the original bytes at
// every block size, and cut or damaged ones end in an error code, never out of
// bounds (the sanitizer build runs this too).
#include "tests/core/unbz_support.h"

#include <algorithm>

namespace {

struct sample {
    const char *name;
    bytes data;
};

std::vector<sample> samples()
{
    bytes all_values;
    for (int round = 0; round < 3; round++)
        for (int v = 0; v < 256; v++)
            all_values.push_back(static_cast<unsigned char>(v));
    bytes four_runs;  // runs of exactly four: repeat count 0 every time
    for (int i = 0; i < 2000; i++)
        four_runs.insert(four_runs.end(), 4, static_cast<unsigned char>('a' + i % 3));
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"four equal", {'q', 'q', 'q', 'q'}},
        {"five equal", {'q', 'q', 'q', 'q', 'q'}},
        {"all byte values", all_values},
        {"runs of four", four_runs},
        {"random", random_bytes(30000, 1)},
        {"runs", run_bytes(40000, 2)},
        {"text", text_bytes(50000, 3)},
        {"one long run", bytes(70000, 'z')},
    };
}

TEST(UnbzOracle, SmallSamplesAtEveryBlockSize)
{
    for (const sample &s : samples()) {
        for (int level = 1; level <= 9; level++) {
            SCOPED_TRACE(std::string(s.name) + " at level " + std::to_string(level));
            bytes stream = bzip2_compress(s.data, level);
            ASSERT_GE(stream.size(), 4u);
            ASSERT_EQ(stream[3], '0' + level);
            decode_result r = decode(stream, {65536});
            ASSERT_EQ(r.open_rc, 0);
            EXPECT_EQ(r.final_rc, UNBZ_END);
            EXPECT_TRUE(r.out == s.data);
        }
    }
}

// Two blocks at every block size, read in odd pieces so that the position is kept
// across calls in the middle of repeats and across the block boundary.
TEST(UnbzOracle, MultiBlockStreamsAtEveryBlockSize)
{
    for (int level = 1; level <= 9; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        bytes data = mixed_bytes(static_cast<size_t>(level) * 150000 + 30000, static_cast<uint32_t>(level));
        bytes stream = bzip2_compress(data, level);
        EXPECT_GE(block_offsets(stream).size(), 2u);
        decode_result r = decode(stream, {1, 4093, 3, 65536, 250});
        ASSERT_EQ(r.open_rc, 0);
        EXPECT_EQ(r.final_rc, UNBZ_END);
        EXPECT_EQ(r.out.size(), data.size());
        EXPECT_TRUE(r.out == data);
    }
}

// Every prefix of a stream is short input; what came out before is a prefix of
// the data.
void expect_cut_is_short(const bytes &stream, const bytes &data, size_t keep)
{
    SCOPED_TRACE("cut to " + std::to_string(keep) + " of " + std::to_string(stream.size()));
    bytes cut(stream.begin(), stream.begin() + static_cast<long>(keep));
    decode_result r = decode(cut, {4096});
    if (keep < 4) {
        EXPECT_EQ(r.open_rc, UNBZ_SHORT_INPUT);
        return;
    }
    ASSERT_EQ(r.open_rc, 0);
    EXPECT_EQ(r.final_rc, UNBZ_SHORT_INPUT);
    ASSERT_LE(r.out.size(), data.size());
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
}

TEST(UnbzOracle, CutStreams)
{
    bytes small = text_bytes(3000, 7);
    bytes stream = bzip2_compress(small, 1);
    for (size_t keep = 0; keep < stream.size(); keep++)
        expect_cut_is_short(stream, small, keep);

    bytes big = mixed_bytes(230000, 8);
    stream = bzip2_compress(big, 1);
    std::vector<size_t> cuts;
    for (size_t bit : block_offsets(stream))  // around each block start
        for (size_t d = 0; d < 24; d++)
            cuts.push_back(bit / 8 + d - std::min<size_t>(bit / 8, 12));
    std::mt19937 rng(9);
    for (int i = 0; i < 40; i++)
        cuts.push_back(rng() % stream.size());
    for (size_t d = 1; d <= 12; d++)  // inside the end-of-stream marker
        cuts.push_back(stream.size() - d);
    for (size_t keep : cuts)
        expect_cut_is_short(stream, big, keep);
}

// A damaged stream either still gives the data or ends with one of the error codes.
void expect_damage_detected(const bytes &stream, const bytes &data, size_t bit)
{
    bytes damaged = stream;
    flip_bit(damaged, bit);
    decode_result r = decode(damaged, {8192});
    int rc = r.open_rc ? r.open_rc : r.final_rc;
    SCOPED_TRACE("bit " + std::to_string(bit) + " of " + std::to_string(stream.size() * 8) +
                 ", code " + std::to_string(rc));
    if (rc == UNBZ_END) {
        EXPECT_TRUE(r.out == data);
        return;
    }
    EXPECT_TRUE(rc == UNBZ_BAD_HEADER || rc == UNBZ_SHORT_INPUT || rc == UNBZ_DATA_ERROR ||
                rc == UNBZ_RANDOMISED);
}

// Besides the header digit ('3', '5' and '9' for '1' only enlarge the block
// buffer), the stream CRC and the padding, flips in the code lengths of a group
// no selector names also pass unnoticed.
TEST(UnbzOracle, EveryBitFlippedInSmallStreams)
{
    for (const bytes &data : {text_bytes(400, 11), run_bytes(600, 12), random_bytes(200, 13)}) {
        bytes stream = bzip2_compress(data, 1);
        for (size_t bit = 0; bit < stream.size() * 8; bit++)
            expect_damage_detected(stream, data, bit);
    }
}

TEST(UnbzOracle, SampledBitsFlippedInMultiBlockStream)
{
    bytes data = mixed_bytes(210000, 14);
    bytes stream = bzip2_compress(data, 1);
    std::mt19937 rng(15);
    std::vector<size_t> bits;
    for (size_t start : block_offsets(stream))  // headers of each block
        for (size_t d = 0; d < 140; d += 3)
            bits.push_back(start + d);
    for (int i = 0; i < 40; i++)
        bits.push_back(rng() % (stream.size() * 8));
    for (size_t bit : bits)
        expect_damage_detected(stream, data, bit);
}

// Random bytes after a real block header reach the deeper checks of the format.
TEST(UnbzOracle, RandomBlockBodies)
{
    bytes stream = bzip2_compress(text_bytes(5000, 16), 1);
    for (uint32_t seed = 0; seed < 300; seed++) {
        bytes junk = stream;
        std::mt19937 rng(seed);
        size_t from = 15 + rng() % 40;  // keep the randomised flag clear
        junk[14] &= 0x7f;
        for (size_t i = from; i < junk.size(); i++)
            junk[i] = static_cast<unsigned char>(rng());
        junk.resize(from + rng() % (junk.size() - from + 1));
        decode_result r = decode(junk, {4096});
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(r.open_rc, 0);
        EXPECT_TRUE(r.final_rc == UNBZ_SHORT_INPUT || r.final_rc == UNBZ_DATA_ERROR ||
                    r.final_rc == UNBZ_BAD_HEADER);
    }
}

}  // namespace
