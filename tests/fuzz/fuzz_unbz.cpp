// The usage-text decoder over any bytes: never a read or write out of bounds, and
// every stream the system's bzip2 library accepts decodes to the same bytes.
#include "core/unbz.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Output beyond this is not compared: a few input bytes can describe megabytes.
static constexpr size_t OUTPUT_CAP = 256u << 10;
// Not one of the decoder's codes.
static constexpr int SYSTEM_ERROR = -100;

namespace {

struct decoded {
    int rc; // UNBZ_END, another negative code, or 0 when the cap was reached
    std::vector<char> out;
};

} // namespace

static decoded decode_ours(const std::vector<unsigned char> &in)
{
    decoded d{0, {}};
    unbz_state *state;
    d.rc = unbz_open(&state, in.data(), in.size());
    char buf[7001]; // an odd size, so pieces end in the middle of runs and blocks
    while (d.rc == 0 && d.out.size() < OUTPUT_CAP) {
        int n = unbz_read(state, buf, sizeof buf);
        if (n < 0)
            d.rc = n;
        else if (n == 0)
            d.rc = UNBZ_END;
        else
            d.out.insert(d.out.end(), buf, buf + n);
    }
    unbz_close(state);
    return d;
}

// BZ_STREAM_END as UNBZ_END, any error as SYSTEM_ERROR, 0 when the cap was reached.
static decoded decode_system(const std::vector<unsigned char> &in)
{
    decoded d{0, {}};
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        abort();
    s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
    s.avail_in = static_cast<unsigned>(in.size());
    char buf[65536];
    for (;;) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        int rc = BZ2_bzDecompress(&s);
        d.out.insert(d.out.end(), buf, buf + (sizeof buf - s.avail_out));
        if (rc == BZ_STREAM_END) {
            d.rc = UNBZ_END;
            break;
        }
        if (rc != BZ_OK) {
            d.rc = SYSTEM_ERROR;
            break;
        }
        if (d.out.size() >= OUTPUT_CAP)
            break;
        // Input used up without the end and no output made: the stream is cut.
        if (s.avail_in == 0 && s.avail_out != 0) {
            d.rc = SYSTEM_ERROR;
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return d;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> in(data, data + size);
    decoded ours = decode_ours(in);
    decoded sys = decode_system(in);
    // A stream the library decodes completely within the cap must come out the
    // same here; the obsolete randomised blocks are refused on purpose.
    if (sys.rc == UNBZ_END && sys.out.size() < OUTPUT_CAP && ours.rc != UNBZ_RANDOMISED) {
        if (ours.rc != UNBZ_END || ours.out != sys.out)
            abort();
    }
    return 0;
}
