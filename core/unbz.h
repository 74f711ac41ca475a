// In-memory decoder of the bzip2 stream format, which unpacks the usage texts.
#pragma once

#include <cstddef>
#include <cstdint>


// Result codes of the decoder operations; 0 is success.
inline constexpr int UNBZ_END = -1;          // the end-of-stream marker was read
inline constexpr int UNBZ_BAD_HEADER = -2;   // no "BZh1".."BZh9", or a bad block signature
inline constexpr int UNBZ_SHORT_INPUT = -3;  // the input ended inside the stream
inline constexpr int UNBZ_DATA_ERROR = -5;   // block data violates the format, or a block CRC differs
inline constexpr int UNBZ_RANDOMISED = -7;   // a block uses the obsolete randomised mode

struct unbz_state;
// Sets up a decoder over exactly the length bytes at data (which must outlive it)
// and reads the stream header. Returns 0 or a negative code; *state is set in every
// case and must be given to unbz_close. Ends the process if the block buffer
// cannot be allocated.
[[nodiscard]] int unbz_open(unbz_state **state, const unsigned char *data, size_t length);
// Writes up to length decoded bytes to buffer and returns their number, or a
// negative code. After a call has returned a negative code, or has reached the end
// of the stream, every later call returns that code without output.
[[nodiscard]] int unbz_read(unbz_state *state, char *buffer, int length);
// Frees the decoder; a null state is ignored.
void unbz_close(unbz_state *state);
// Fills the 256 entries of the MSB-first CRC-32 table of polynomial 0x04C11DB7.
void build_crc32_table(uint32_t table[256]);
// Decodes the next block into the block buffer and prepares its output. Returns 0,
// UNBZ_END at the end-of-stream marker, or a negative code.
[[nodiscard]] int unbz_next_block(unbz_state *state);
// The next count (at most 32) bits of the input, most significant bit first.
// Running out of input jumps back into the unbz_open or unbz_next_block call in
// progress, so outside them it may only ask for bits the input surely holds.
uint32_t unbz_get_bits(unbz_state *state, int count);
