// The decoder's parts and its format checks: the CRC table, the bit reader, the
// stream header, hand-built blocks that reach each check, and the unpacked usage
// texts of the executable.
#include "core/core.h"
#include "tests/core/unbz_support.h"
#include "core/usage_block.h"

#include <fstream>
#include <utility>

namespace {

// ---- CRC and bit reader ---------------------------------------------------------

TEST(UnbzCrc, TableGivesTheFormatsCheckValue)
{
    uint32_t table[256];
    build_crc32_table(table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x04C11DB7u);
    EXPECT_EQ(table[128], 0x690CE0EEu);
    uint32_t crc = 0xffffffffu;
    for (char c : std::string("123456789"))
        crc = (crc << 8) ^ table[(crc >> 24) ^ static_cast<unsigned char>(c)];
    EXPECT_EQ(~crc, 0xFC891918u);  // the published check value of this CRC
}

// Reads of every width, including those that need the holding buffer emptied
// into the result first, against a plain bit-by-bit reader.
TEST(UnbzBits, ReadsOfOneTo32BitsMatchTheInput)
{
    bytes input = to_bytes("BZh9");
    bytes body = random_bytes(512, 21);
    input.insert(input.end(), body.begin(), body.end());
    unbz_state *s;
    ASSERT_EQ(unbz_open(&s, input.data(), input.size()), 0);
    std::mt19937 rng(22);
    size_t bit = 32;
    bool saw_32 = false;
    while (true) {
        int count = 1 + static_cast<int>(rng() % 32);
        if (bit + static_cast<size_t>(count) > input.size() * 8)
            break;
        uint32_t want = 0;
        for (int i = 0; i < count; i++)
            want = (want << 1) | bit_at(input, bit++);
        ASSERT_EQ(unbz_get_bits(s, count), want) << count << " bits ending at bit " << bit;
        saw_32 |= count == 32;
    }
    EXPECT_TRUE(saw_32);
    unbz_close(s);
}

// ---- stream header --------------------------------------------------------------

TEST(UnbzHeader, OpenChecksTheFourHeaderBytes)
{
    const std::pair<std::string, int> cases[] = {
        {"", UNBZ_SHORT_INPUT},     {"BZh", UNBZ_SHORT_INPUT}, {"BZh0", UNBZ_BAD_HEADER},
        {"BZh:", UNBZ_BAD_HEADER},  {"BZh/", UNBZ_BAD_HEADER}, {"BZx1", UNBZ_BAD_HEADER},
        {"bZh1", UNBZ_BAD_HEADER},  {"BZH9", UNBZ_BAD_HEADER}, {"BZh1", 0},
        {"BZh9", 0},                {"BZh5rest", 0},
    };
    for (const auto &[header, code] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(decode(to_bytes(header)).open_rc, code);
    }
    // A header alone: the first read finds no block.
    EXPECT_EQ(decode(to_bytes("BZh1")).final_rc, UNBZ_SHORT_INPUT);
}

TEST(UnbzHeader, EmptyStreamEndsAtOnce)
{
    bytes stream = bzip2_compress({}, 9);
    unbz_state *s;
    ASSERT_EQ(unbz_open(&s, stream.data(), stream.size()), 0);
    char buf[8];
    EXPECT_EQ(unbz_read(s, buf, sizeof buf), 0);
    EXPECT_EQ(unbz_read(s, buf, sizeof buf), UNBZ_END);
    unbz_close(s);
}

// ---- damaged real streams -------------------------------------------------------

TEST(UnbzBlocks, WrongSignatureRandomisedFlagAndBadCrc)
{
    bytes data = mixed_bytes(150000, 23);  // two blocks at level 1
    bytes stream = bzip2_compress(data, 1);
    std::vector<size_t> blocks = block_offsets(stream);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0], 32u);
    struct {
        const char *what;
        size_t bit;       // the bit to flip
        int code;
        bool first_block_out;  // whether the first block's bytes come out before
    } cases[] = {
        {"first signature", blocks[0] + 5, UNBZ_BAD_HEADER, false},
        {"second signature", blocks[1] + 40, UNBZ_BAD_HEADER, true},
        {"first randomised flag", blocks[0] + 80, UNBZ_RANDOMISED, false},
        {"second randomised flag", blocks[1] + 80, UNBZ_RANDOMISED, true},
        {"first stored CRC", blocks[0] + 60, UNBZ_DATA_ERROR, false},
        {"second stored CRC", blocks[1] + 79, UNBZ_DATA_ERROR, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes damaged = stream;
        flip_bit(damaged, c.bit);
        decode_result r = decode(damaged, {4096});
        ASSERT_EQ(r.open_rc, 0);
        EXPECT_EQ(r.final_rc, c.code);
        if (c.first_block_out) {
            ASSERT_GE(r.out.size(), 79000u);
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
        }
    }
}

// A block whose output does not match its stored CRC stops the output with an
// error in the call that finds it, instead of looking like the end of the stream.
TEST(UnbzBlocks, CrcMismatchIsAnErrorNotTheEnd)
{
    bytes stream = bzip2_compress(to_bytes("hello, front panel"), 1);
    flip_bit(stream, 32 + 48 + 31);
    unbz_state *s;
    ASSERT_EQ(unbz_open(&s, stream.data(), stream.size()), 0);
    char buf[64];
    EXPECT_EQ(unbz_read(s, buf, sizeof buf), UNBZ_DATA_ERROR);
    EXPECT_EQ(unbz_read(s, buf, sizeof buf), UNBZ_DATA_ERROR);
    unbz_close(s);
}

// ---- hand-built blocks ----------------------------------------------------------

struct bit_writer {
    bytes out;
    size_t bits = 0;
    void put(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; i--) {
            if (bits % 8 == 0)
                out.push_back(0);
            if ((value >> i) & 1)
                out.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
            bits++;
        }
    }
};

uint32_t reference_crc(const std::string &data)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
        crc ^= uint32_t{c} << 24;
        for (int k = 0; k < 8; k++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

constexpr int RUNA = 0, RUNB = 1;

// The fields of one block at block size 1; the default is the block of "a".
struct block_spec {
    uint64_t signature = 0x314159265359;
    uint32_t crc = reference_crc("a");
    bool randomised = false;
    uint32_t start = 0;
    std::string used = "a";
    int groups = 2;
    std::vector<int> selectors = {0};  // move-to-front positions, unary coded
    int selector_count = -1;           // announced count, when not selectors.size()
    std::vector<int> lengths = {};     // per symbol, the same in every group; default all 2
    std::vector<std::pair<uint32_t, int>> raw_lengths = {};  // replaces group 0's lengths
    std::vector<int> symbols = {RUNA, 2};
    std::vector<std::pair<uint32_t, int>> raw_symbols = {};  // replaces the symbols
};

void put_lengths(bit_writer &w, const std::vector<int> &lengths)
{
    int len = lengths[0];
    w.put(static_cast<uint64_t>(len), 5);
    for (int want : lengths) {
        for (; len < want; len++)
            w.put(0b10, 2);
        for (; len > want; len--)
            w.put(0b11, 2);
        w.put(0, 1);
    }
}

void put_symbols(bit_writer &w, const std::vector<int> &lengths, const std::vector<int> &symbols)
{
    // Canonical codes: by length, then by symbol.
    std::vector<uint32_t> code(lengths.size());
    uint32_t next = 0;
    int prev_len = 0;
    for (int len = 1; len <= 20; len++)
        for (size_t i = 0; i < lengths.size(); i++)
            if (lengths[i] == len) {
                next <<= (len - prev_len);
                prev_len = len;
                code[i] = next++;
            }
    for (int sym : symbols)
        w.put(code[static_cast<size_t>(sym)], lengths[static_cast<size_t>(sym)]);
}

bytes build_stream(block_spec b)
{
    int symbol_count = static_cast<int>(b.used.size()) + 2;
    if (b.lengths.empty())
        b.lengths.assign(static_cast<size_t>(symbol_count), 2);
    bit_writer w;
    w.put(0x425a6831, 32);  // "BZh1"
    w.put(b.signature, 48);
    w.put(b.crc, 32);
    w.put(b.randomised, 1);
    w.put(b.start, 24);
    uint32_t ranges = 0, in_range[16] = {};
    for (unsigned char c : b.used) {
        ranges |= 0x8000u >> (c / 16);
        in_range[c / 16] |= 0x8000u >> (c % 16);
    }
    w.put(ranges, 16);
    for (int r = 0; r < 16; r++)
        if (ranges & (0x8000u >> r))
            w.put(in_range[r], 16);
    w.put(static_cast<uint64_t>(b.groups), 3);
    w.put(static_cast<uint64_t>(b.selector_count < 0 ? static_cast<int>(b.selectors.size()) : b.selector_count), 15);
    for (int j : b.selectors) {
        for (int k = 0; k < j; k++)
            w.put(1, 1);
        w.put(0, 1);
    }
    for (int t = 0; t < b.groups; t++) {
        if (t == 0 && !b.raw_lengths.empty()) {
            for (auto [v, n] : b.raw_lengths)
                w.put(v, n);
            break;
        }
        put_lengths(w, b.lengths);
    }
    if (!b.raw_symbols.empty())
        for (auto [v, n] : b.raw_symbols)
            w.put(v, n);
    else
        put_symbols(w, b.lengths, b.symbols);
    w.put(0x177245385090, 48);
    w.put(b.crc, 32);  // the stream CRC of a single block is the block's
    return w.out;
}

// The symbols of a run of n copies of the front byte (bijective base 2, least
// significant digit first).
std::vector<int> run_of(uint32_t n)
{
    std::vector<int> digits;
    while (n) {
        digits.push_back(n & 1 ? RUNA : RUNB);
        n = (n - (n & 1 ? 1 : 2)) / 2;
    }
    return digits;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int next_block_code(const bytes &stream)
{
    std::unique_ptr<unsigned char[]> input(new unsigned char[stream.size()]);
    memcpy(input.get(), stream.data(), stream.size());
    unbz_state *s;
    EXPECT_EQ(unbz_open(&s, input.get(), stream.size()), 0);
    int rc = unbz_next_block(s);
    unbz_close(s);
    return rc;
}

TEST(UnbzBlocks, HandBuiltBlockDecodes)
{
    decode_result r = decode(build_stream({}));
    ASSERT_EQ(r.open_rc, 0);
    EXPECT_EQ(r.final_rc, UNBZ_END);
    EXPECT_TRUE(r.out == to_bytes("a"));
}

// Each case changes one field of a valid block; unbz_next_block reports the check
// it trips before any output is produced.
TEST(UnbzBlocks, EachFormatCheck)
{
    std::vector<int> fifty_one(51, 2);  // literals from move-to-front slot 1
    std::vector<int> full_run = run_of(100000);
    struct {
        const char *what;
        block_spec spec;
        int code;
    } cases[] = {
        {"valid", {}, 0},
        {"end-of-stream signature", {.signature = 0x177245385090}, UNBZ_END},
        {"other signature", {.signature = 0x314159265358}, UNBZ_BAD_HEADER},
        {"randomised", {.randomised = true}, UNBZ_RANDOMISED},
        {"start at the block size", {.start = 100000}, UNBZ_DATA_ERROR},
        {"start past the block size", {.start = 100001}, UNBZ_DATA_ERROR},
        {"start at the byte count", {.start = 1}, UNBZ_DATA_ERROR},
        {"one group", {.groups = 1}, UNBZ_DATA_ERROR},
        {"six groups", {.groups = 6}, 0},
        {"seven groups", {.groups = 7}, UNBZ_DATA_ERROR},
        {"no selectors", {.selector_count = 0}, UNBZ_DATA_ERROR},
        {"selector names the last group", {.selectors = {1}}, 0},
        {"selector names no group", {.selectors = {2}}, UNBZ_DATA_ERROR},
        {"selector names the sixth group", {.groups = 6, .selectors = {5}}, 0},
        {"selector names a seventh group", {.groups = 6, .selectors = {6}}, UNBZ_DATA_ERROR},
        {"start length 0", {.raw_lengths = {{0, 5}}}, UNBZ_DATA_ERROR},
        {"length grows to 21", {.raw_lengths = {{20, 5}, {0b10, 2}}}, UNBZ_DATA_ERROR},
        {"length shrinks to 0", {.raw_lengths = {{1, 5}, {0b11, 2}}}, UNBZ_DATA_ERROR},
        {"lengths of 20", {.lengths = {20, 20, 20}}, 0},
        {"code of no symbol", {.lengths = {1, 2, 3}, .raw_symbols = {{0b0, 1}, {0b111, 3}}}, UNBZ_DATA_ERROR},
        {"shortest code set", {.lengths = {1, 2, 3}, .raw_symbols = {{0b0, 1}, {0b110, 3}}}, 0},
        {"50 symbols per selector", {.used = "ab", .selectors = {0}, .symbols = concat(std::vector<int>(49, 2), {3})}, 0},
        {"selectors run out", {.used = "ab", .selectors = {0}, .symbols = concat(fifty_one, {3})}, UNBZ_DATA_ERROR},
        {"second selector", {.used = "ab", .selectors = {0, 1}, .symbols = concat(fifty_one, {3})}, 0},
        {"run fills the block", {.used = "ab", .symbols = concat(full_run, {3})}, 0},
        {"run past the block", {.used = "ab", .symbols = concat(run_of(100001), {3})}, UNBZ_DATA_ERROR},
        {"byte past the block", {.used = "ab", .symbols = concat(full_run, {2, 3})}, UNBZ_DATA_ERROR},
        {"endless run", {.used = "ab", .symbols = std::vector<int>(40, RUNB)}, UNBZ_DATA_ERROR},
        {"no byte values", {.used = "", .lengths = {2, 2}, .symbols = {RUNA, RUNB}}, UNBZ_DATA_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(next_block_code(build_stream(c.spec)), c.code);
    }
}

TEST(UnbzBlocks, EveryCutOfAHandBuiltBlockIsShort)
{
    bytes stream = build_stream({.used = "ab", .symbols = concat(run_of(1000), {2, 2, 3})});
    ASSERT_EQ(next_block_code(stream), 0);
    // The end-of-stream marker and CRC take the last 80 bits.
    size_t block_end = stream.size() - 10;
    EXPECT_EQ(next_block_code(bytes(stream.begin(), stream.begin() + static_cast<long>(block_end))), 0);
    for (size_t keep = 4; keep < block_end; keep++) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(next_block_code(bytes(stream.begin(), stream.begin() + static_cast<long>(keep))),
                  UNBZ_SHORT_INPUT);
    }
}

// ---- the executable's usage block -----------------------------------------------

// The texts file the build compressed: pairs of applet name and text.
std::vector<std::pair<std::string, std::string>> usage_source()
{
    const char *source = getenv("MB_SOURCE");
    std::ifstream in(std::string(source ? source : ".") + "/core/usage_texts.txt");
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        if (space == std::string::npos)
            rows.emplace_back(line, "\b");
        else
            rows.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return rows;
}

TEST(UsageTexts, UnpackGivesTheTextsInTableOrder)
{
    const std::string expected = std::string(
        "[-c conffile] [-p [ip:]port] [-i] [-f] [-v[v]] [-u user[:grp]] [-r realm] [-h home] [-d/-e string]\0"
        "[OPTION]... [username] [ENV=VAR ...]\0"
        "[OPTION]\0\0", 146);
    char *texts = unpack_usage_texts();
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(std::string(texts, 146), expected);
    EXPECT_STREQ(texts + 136, "[OPTION]");
    free(texts);
}

TEST(UsageTexts, SourceFileHasOneTextPerAppletRow)
{
    auto rows = usage_source();
    ASSERT_EQ(rows.size(), APPLET_COUNT);
    for (size_t i = 0; i < APPLET_COUNT; i++)
        EXPECT_EQ(rows[i].first, applet_table[i].name);
}

// The stored block ends at its end marker, before the terminating NUL; a read
// asking for more than remains gives what is left, the next one the end.
TEST(UsageTexts, ReadPastTheEnd)
{
    EXPECT_EQ(USAGE_PLAIN_SIZE, 146u);
    EXPECT_EQ(USAGE_STORED_SIZE, 151u);
    char buf[200];
    for (size_t size : {USAGE_STORED_SIZE - 1, USAGE_STORED_SIZE}) {  // without and with the NUL
        SCOPED_TRACE(size);
        bytes input(usage_block, usage_block + size);
        unbz_state *s;
        ASSERT_EQ(unbz_open(&s, input.data(), input.size()), 0);
        EXPECT_EQ(unbz_read(s, buf, 100), 100);
        EXPECT_EQ(unbz_read(s, buf, 100), 46);
        EXPECT_EQ(std::string(buf + 36, 8), "[OPTION]");
        EXPECT_EQ(unbz_read(s, buf, 100), UNBZ_END);
        EXPECT_EQ(unbz_read(s, buf, 100), UNBZ_END);
        unbz_close(s);
    }
}

// The build's block is what the compressor makes from the texts today: the same
// inputs give the same bytes.
TEST(UsageTexts, BlockIsReproducible)
{
    std::string plain;
    for (const auto &[name, text] : usage_source())
        plain += text + '\0';
    plain += '\0';
    bytes stream = bzip2_compress(to_bytes(plain), 1);
    stream.push_back(0);
    EXPECT_TRUE(stream == bytes(usage_block, usage_block + USAGE_STORED_SIZE));
}

}  // namespace
