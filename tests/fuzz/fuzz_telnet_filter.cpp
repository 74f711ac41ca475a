// The telnet input filter over a session's ring, driven as the server loop drives
// it: client reads into the ring (a NUL that ends a read dropped), the filter when
// the held bytes are not just the start of a command, and writes to the terminal
// that may take only part. After every call: counts and indexes in range, the
// ready bytes inside the ring and free of telnet commands, nothing added, progress
// (bytes ready or removed) whenever complete bytes are held, and a second pass over
// unwritten bytes that keeps them.
//
// Input: records of a read-length byte (low 7 bits; times 16 when the high bit is
// set), that many client bytes, and a write-budget byte (255: all that is ready).
#include "telnetd/telnetd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

static void check_ring(const telnet_session *s)
{
    if (s->to_pty_count < 0 || s->to_pty_count > SESSION_RING_SIZE || s->to_pty_drain < 0 ||
        s->to_pty_drain >= SESSION_RING_SIZE || s->to_pty_fill < 0 ||
        s->to_pty_fill >= SESSION_RING_SIZE ||
        (s->to_pty_drain + s->to_pty_count) % SESSION_RING_SIZE != s->to_pty_fill)
        abort();
}

static void check_ready(const telnet_session *s, filtered_bytes out)
{
    if (out.start != s->to_pty + s->to_pty_drain || out.count < 0 || out.count > s->to_pty_count ||
        s->to_pty_drain + out.count > SESSION_RING_SIZE)
        abort();
    if (out.count > 1) {
        for (int i = 0; i < out.count; i++) {
            if (out.start[i] == TELNET_IAC)
                abort();
            if (out.start[i] == 13 && i + 1 < out.count && (out.start[i + 1] == 0 || out.start[i + 1] == 10))
                abort();
        }
    }
}

static filtered_bytes filter_checked(telnet_session *s)
{
    int before = s->to_pty_count;
    filtered_bytes out = filter_telnet_input(s);
    check_ring(s);
    if (s->to_pty_count > before)
        abort();
    check_ready(s, out);
    // Progress: something to write, or bytes removed (a command that ends at the
    // ring's end goes, and what follows it is ready at the next call). Otherwise the
    // held bytes must be an unfinished command, which the server loop waits out.
    if (out.count == 0 && s->to_pty_count == before && before > 0 && !telnet_input_waits(s))
        abort();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static telnet_session s;
    s = telnet_session{};
    s.to_pty = s.rings;
    s.to_net = s.rings + SESSION_RING_SIZE;
    s.pty_fd = -1; // window sizes are applied to nothing
    s.sock_in = s.sock_out = -1;

    size_t at = 0;
    while (at < size) {
        int n = data[at] & 0x7f;
        if (data[at] & 0x80)
            n *= 16;
        at++;
        // The read takes the contiguous free space at fill, as the server's does.
        int space = SESSION_RING_SIZE - s.to_pty_fill;
        if (space > SESSION_RING_SIZE - s.to_pty_count)
            space = SESSION_RING_SIZE - s.to_pty_count;
        int take = n;
        if (take > space)
            take = space;
        if (static_cast<size_t>(take) > size - at)
            take = static_cast<int>(size - at);
        memcpy(s.to_pty + s.to_pty_fill, data + at, static_cast<size_t>(take));
        at += static_cast<size_t>(take);
        if (take > 0 && s.to_pty[s.to_pty_fill + take - 1] == 0)
            take--;
        s.to_pty_count += take;
        s.to_pty_fill = (s.to_pty_fill + take) % SESSION_RING_SIZE;
        check_ring(&s);
        int budget = at < size ? data[at++] : 255;

        if (s.to_pty_count == 0 || telnet_input_waits(&s))
            continue;
        filtered_bytes out = filter_checked(&s);
        std::vector<unsigned char> first(out.start, out.start + out.count);
        if (out.count > 1) {
            // Unwritten bytes pass the filter again unchanged.
            filtered_bytes again = filter_checked(&s);
            if (again.count < out.count || memcmp(again.start, first.data(), first.size()) != 0)
                abort();
            out = again;
        }
        int written = budget == 255 || budget > out.count ? out.count : budget;
        s.to_pty_drain += written;
        s.to_pty_count -= written;
        if (s.to_pty_drain == SESSION_RING_SIZE)
            s.to_pty_drain = 0;
        if (s.to_pty_count == 0)
            s.to_pty_fill = s.to_pty_drain = 0;
        check_ring(&s);
    }
    return 0;
}
