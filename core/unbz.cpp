// In-memory decoder of the bzip2 stream format: enough to unpack the usage texts.
// There is no refill: the input is exactly the bytes handed to unbz_open, and
// running out of them anywhere in a block ends the decoding with a short-input code.
#include "core/unbz.h"
#include "lib/runtime.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t BLOCK_UNIT = 100000;  // block size per header digit
constexpr int MAX_GROUPS = 6;
constexpr int MAX_SELECTORS = 32768;     // the most a 15-bit count announces
constexpr int MAX_SYMBOLS = 258;         // 256 byte values, RUNA/RUNB less one, end of block
constexpr int MAX_CODE_LENGTH = 20;
constexpr int GROUP_SPAN = 50;           // symbols coded with one selector
constexpr int RUNA = 0;
constexpr int RUNB = 1;
constexpr uint64_t BLOCK_SIGNATURE = 0x314159265359;
constexpr uint64_t END_SIGNATURE = 0x177245385090;

// Canonical decoding tables of one Huffman group, indexed by code length.
struct unbz_group {
    int32_t limit[MAX_CODE_LENGTH + 1];  // largest code of each length
    int32_t base[MAX_CODE_LENGTH + 1];   // code minus base is the index into perm
    uint16_t perm[MAX_SYMBOLS];          // symbols sorted by code length
    int min_length;
    int max_length;
};

}  // namespace

struct unbz_state {
    const unsigned char *in;
    size_t in_length;
    size_t in_pos;
    uint32_t bit_buffer;
    int bit_count;

    uint32_t crc_table[256];
    // Low 8 bits: the block's bytes; high 24 bits: the inverse transform's links.
    uint32_t *block;
    uint32_t block_size;

    uint8_t selectors[MAX_SELECTORS];
    unbz_group groups[MAX_GROUPS];

    uint32_t out_pos;        // next link of the inverse-transform chain
    uint32_t out_left;       // entries of the block still to follow
    int out_last;            // last byte produced, -1 before the block's first
    int out_same;            // how many times in a row out_last was produced
    uint32_t out_repeat;     // copies of out_last still to produce
    uint32_t stored_crc;
    uint32_t running_crc;
    int result;              // a negative code once the stream is over

    jmp_buf on_short_input;
};

void build_crc32_table(uint32_t table[256])
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
}

uint32_t unbz_get_bits(unbz_state *s, int count)
{
    uint32_t bits = 0;
    while (s->bit_count < count) {
        if (s->in_pos >= s->in_length)
            longjmp(s->on_short_input, 1);
        // The holding buffer has room for one more byte only below 24 bits: move
        // what it holds to the high end of the result first.
        if (s->bit_count >= 24) {
            bits = s->bit_buffer & ((1u << s->bit_count) - 1);
            count -= s->bit_count;
            bits <<= count;
            s->bit_count = 0;
        }
        s->bit_buffer = (s->bit_buffer << 8) | s->in[s->in_pos++];
        s->bit_count += 8;
    }
    s->bit_count -= count;
    uint32_t mask = static_cast<uint32_t>((uint64_t{1} << count) - 1);
    return bits | ((s->bit_buffer >> s->bit_count) & mask);
}

static int unbz_read_header(unbz_state *s)
{
    uint32_t magic = unbz_get_bits(s, 32);
    uint32_t digit = magic & 0xff;
    if ((magic >> 8) != ('B' << 16 | 'Z' << 8 | 'h') || digit < '1' || digit > '9')
        return UNBZ_BAD_HEADER;
    s->block_size = (digit - '0') * BLOCK_UNIT;
    s->block = static_cast<uint32_t *>(try_alloc(s->block_size * sizeof *s->block));
    if (!s->block) {
        free(s);
        fatal_exit();
    }
    return 0;
}

static int unbz_guarded_header(unbz_state *s)
{
    if (setjmp(s->on_short_input) != 0)
        return UNBZ_SHORT_INPUT;
    return unbz_read_header(s);
}

int unbz_open(unbz_state **state, const unsigned char *data, size_t length)
{
    unbz_state *s = static_cast<unbz_state *>(checked_zalloc(sizeof *s));
    s->in = data;
    s->in_length = length;
    build_crc32_table(s->crc_table);
    // Before the first block the output looks like an exhausted empty block, whose
    // CRC (all ones, complemented) is the stored 0.
    s->running_crc = 0xffffffffu;
    *state = s;
    return unbz_guarded_header(s);
}

void unbz_close(unbz_state *s)
{
    if (!s)
        return;
    free(s->block);
    free(s);
}

// The used byte values: a 16-bit map of ranges, then a 16-bit map per range.
static int unbz_read_byte_map(unbz_state *s, uint8_t byte_of[256])
{
    int used = 0;
    uint32_t ranges = unbz_get_bits(s, 16);
    for (int r = 0; r < 16; r++) {
        if (!(ranges & (0x8000u >> r)))
            continue;
        uint32_t bytes = unbz_get_bits(s, 16);
        for (int b = 0; b < 16; b++)
            if (bytes & (0x8000u >> b))
                byte_of[used++] = static_cast<uint8_t>(r * 16 + b);
    }
    return used;
}

// Returns the number of selectors, or UNBZ_DATA_ERROR.
static int unbz_read_selectors(unbz_state *s, int group_count)
{
    int count = static_cast<int>(unbz_get_bits(s, 15));
    if (count == 0)
        return UNBZ_DATA_ERROR;
    uint8_t order[MAX_GROUPS] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < count; i++) {
        int j = 0;
        while (unbz_get_bits(s, 1)) {
            if (++j >= group_count)
                return UNBZ_DATA_ERROR;
        }
        uint8_t group = order[j];
        memmove(order + 1, order, static_cast<size_t>(j));
        order[0] = group;
        s->selectors[i] = group;
    }
    return count;
}

static void unbz_build_group(unbz_group *g, const uint8_t *lengths, int symbols)
{
    int min = MAX_CODE_LENGTH, max = 1;
    int count[MAX_CODE_LENGTH + 2] = {};
    for (int i = 0; i < symbols; i++) {
        if (lengths[i] < min)
            min = lengths[i];
        if (lengths[i] > max)
            max = lengths[i];
        count[lengths[i]]++;
    }
    int pos = 0;
    for (int len = min; len <= max; len++)
        for (int i = 0; i < symbols; i++)
            if (lengths[i] == len)
                g->perm[pos++] = static_cast<uint16_t>(i);
    // Codes of one length are consecutive; the first code of the next length is
    // the one after them, doubled. With at most 258 symbols and 20 bits the
    // values stay far below 2^31 even for an over-full set of lengths.
    int32_t code = 0, index = 0;
    for (int len = 0; len <= MAX_CODE_LENGTH; len++) {
        g->limit[len] = -1;
        g->base[len] = 0;
    }
    for (int len = min; len <= max; len++) {
        g->base[len] = code - index;
        code += count[len];
        index += count[len];
        g->limit[len] = code - 1;
        code <<= 1;
    }
    g->min_length = min;
    g->max_length = max;
}

// Code lengths of every group: a 5-bit start, then per symbol a run of changes
// (1 then 0 for longer, 1 then 1 for shorter) ended by a 0 bit.
static int unbz_read_groups(unbz_state *s, int group_count, int symbols)
{
    for (int t = 0; t < group_count; t++) {
        uint8_t lengths[MAX_SYMBOLS];
        int len = static_cast<int>(unbz_get_bits(s, 5));
        for (int i = 0; i < symbols; i++) {
            for (;;) {
                if (len < 1 || len > MAX_CODE_LENGTH)
                    return UNBZ_DATA_ERROR;
                if (!unbz_get_bits(s, 1))
                    break;
                len += unbz_get_bits(s, 1) ? -1 : 1;
            }
            lengths[i] = static_cast<uint8_t>(len);
        }
        unbz_build_group(&s->groups[t], lengths, symbols);
    }
    return 0;
}

// The next symbol coded with group g, or -1 for a code that names none.
static int unbz_decode_symbol(unbz_state *s, const unbz_group *g, int symbols)
{
    int len = g->min_length;
    int32_t code = static_cast<int32_t>(unbz_get_bits(s, len));
    while (code > g->limit[len]) {
        if (++len > g->max_length)
            return -1;
        code = (code << 1) | static_cast<int32_t>(unbz_get_bits(s, 1));
    }
    int32_t index = code - g->base[len];
    if (index < 0 || index >= symbols)
        return -1;
    return g->perm[index];
}

struct unbz_block_info {
    uint32_t start;        // the start pointer
    int selector_count;
    int symbols;           // used byte values plus 2
    uint8_t byte_of[256];  // move-to-front slot values to byte values
};

// Decodes the block's symbols into bytes in the block buffer. Returns the number
// of bytes, or UNBZ_DATA_ERROR; freq gets each byte value's count.
static int32_t unbz_decode_symbols(unbz_state *s, const unbz_block_info *info, uint32_t freq[256])
{
    uint8_t mtf[256];
    for (int i = 0; i < 256; i++)
        mtf[i] = static_cast<uint8_t>(i);
    const unbz_group *g = nullptr;
    int selector = 0, left_in_group = 0;
    uint32_t stored = 0, run = 0, weight = 1;
    for (;;) {
        if (left_in_group == 0) {
            if (selector >= info->selector_count)
                return UNBZ_DATA_ERROR;
            g = &s->groups[s->selectors[selector++]];
            left_in_group = GROUP_SPAN;
        }
        left_in_group--;
        int sym = unbz_decode_symbol(s, g, info->symbols);
        if (sym < 0)
            return UNBZ_DATA_ERROR;
        // RUNA and RUNB are the digits 1 and 2 of a bijective base-2 run length.
        if (sym == RUNA || sym == RUNB) {
            run += weight << sym;
            if (weight < s->block_size)
                weight <<= 1;
            if (run > s->block_size)
                return UNBZ_DATA_ERROR;
            continue;
        }
        if (run) {
            if (run > s->block_size - stored)
                return UNBZ_DATA_ERROR;
            uint8_t byte = info->byte_of[mtf[0]];
            freq[byte] += run;
            while (run--)
                s->block[stored++] = byte;
            run = 0;
            weight = 1;
        }
        if (sym == info->symbols - 1)
            return static_cast<int32_t>(stored);
        if (stored >= s->block_size)
            return UNBZ_DATA_ERROR;
        int slot = sym - 1;
        uint8_t value = mtf[slot];
        memmove(mtf + 1, mtf, static_cast<size_t>(slot));
        mtf[0] = value;
        uint8_t byte = info->byte_of[value];
        freq[byte]++;
        s->block[stored++] = byte;
    }
}

// Links every entry to its successor in the original order and points the output
// at the start of the chain.
static int unbz_link_block(unbz_state *s, uint32_t start, uint32_t stored, const uint32_t freq[256])
{
    if (stored > 0 && start >= stored)
        return UNBZ_DATA_ERROR;
    uint32_t next[256];
    uint32_t sum = 0;
    for (int b = 0; b < 256; b++) {
        next[b] = sum;
        sum += freq[b];
    }
    for (uint32_t i = 0; i < stored; i++) {
        uint8_t byte = s->block[i] & 0xff;
        s->block[next[byte]++] |= i << 8;
    }
    s->out_pos = stored ? s->block[start] >> 8 : 0;
    s->out_left = stored;
    s->out_last = -1;
    s->out_same = 0;
    s->out_repeat = 0;
    s->running_crc = 0xffffffffu;
    return 0;
}

static int unbz_decode_block(unbz_state *s)
{
    uint64_t signature = uint64_t{unbz_get_bits(s, 24)} << 24;
    signature |= unbz_get_bits(s, 24);
    uint32_t crc = unbz_get_bits(s, 32);
    if (signature == END_SIGNATURE)
        return UNBZ_END;
    if (signature != BLOCK_SIGNATURE)
        return UNBZ_BAD_HEADER;
    s->stored_crc = crc;
    if (unbz_get_bits(s, 1))
        return UNBZ_RANDOMISED;
    unbz_block_info info = {};
    info.start = unbz_get_bits(s, 24);
    if (info.start > s->block_size)
        return UNBZ_DATA_ERROR;
    info.symbols = unbz_read_byte_map(s, info.byte_of) + 2;
    int group_count = static_cast<int>(unbz_get_bits(s, 3));
    if (group_count < 2 || group_count > MAX_GROUPS)
        return UNBZ_DATA_ERROR;
    info.selector_count = unbz_read_selectors(s, group_count);
    if (info.selector_count < 0)
        return info.selector_count;
    if (unbz_read_groups(s, group_count, info.symbols) != 0)
        return UNBZ_DATA_ERROR;
    uint32_t freq[256] = {};
    int32_t stored = unbz_decode_symbols(s, &info, freq);
    if (stored < 0)
        return stored;
    return unbz_link_block(s, info.start, static_cast<uint32_t>(stored), freq);
}

int unbz_next_block(unbz_state *s)
{
    if (setjmp(s->on_short_input) != 0)
        return UNBZ_SHORT_INPUT;
    return unbz_decode_block(s);
}

// The next byte of the block, undoing the final run-length step: after four
// equal bytes the next value is a count of further copies. -1 at the block's end.
static int unbz_next_byte(unbz_state *s)
{
    for (;;) {
        if (s->out_repeat) {
            s->out_repeat--;
            return s->out_last;
        }
        if (s->out_left == 0)
            return -1;
        uint32_t entry = s->block[s->out_pos];
        s->out_pos = entry >> 8;
        s->out_left--;
        int byte = static_cast<int>(entry & 0xff);
        if (s->out_same == 4) {
            s->out_repeat = static_cast<uint32_t>(byte);
            s->out_same = 0;
            continue;
        }
        if (byte == s->out_last) {
            s->out_same++;
        } else {
            s->out_last = byte;
            s->out_same = 1;
        }
        return byte;
    }
}

int unbz_read(unbz_state *s, char *buffer, int length)
{
    if (s->result < 0)
        return s->result;
    int written = 0;
    while (written < length) {
        int byte = unbz_next_byte(s);
        if (byte >= 0) {
            buffer[written++] = static_cast<char>(byte);
            s->running_crc = (s->running_crc << 8) ^ s->crc_table[(s->running_crc >> 24) ^ static_cast<uint32_t>(byte)];
            continue;
        }
        // A block whose output does not match its CRC is damaged: report it rather
        // than passing it off as the end of the stream.
        if (~s->running_crc != s->stored_crc) {
            s->result = UNBZ_DATA_ERROR;
            return s->result;
        }
        int rc = unbz_next_block(s);
        if (rc == 0)
            continue;
        s->result = rc;
        return rc == UNBZ_END ? written : rc;
    }
    return written;
}
