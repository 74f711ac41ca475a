// The telnet filter on the client's bytes before they reach the terminal: commands
// and option replies vanish, CR LF and CR NUL become CR, window-size reports set
// the terminal's size. It works in place in the to_pty ring and looks across the
// ring's end, so a command split by the wrap completes like any other.
#include "telnetd/telnetd.h"

#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

// The held byte at offset i from to_pty_drain (i < to_pty_count).
unsigned char filter_at(const telnet_session *s, int i)
{
    return s->to_pty[(s->to_pty_drain + i) % SESSION_RING_SIZE];
}

unsigned char *filter_slot(telnet_session *s, int i)
{
    return &s->to_pty[(s->to_pty_drain + i) % SESSION_RING_SIZE];
}

// What a subnegotiation holds once its doubled 255s are undone: the option and up
// to four value bytes (all NAWS needs).
struct sub_values {
    unsigned char bytes[5];
    int count;
};

// Lengths of the command that starts with the IAC at offset at.
struct command_shape {
    int length;        // bytes from the IAC to the end; 0 while it has not all arrived
    bool subneg;       // IAC SB ... IAC SE
    bool pending_iac;  // unfinished subnegotiation whose last held byte opens a pair
    sub_values values; // of a finished subnegotiation
};

// Walks IAC SB ... IAC SE from offset at. Inside it IAC IAC is a 255 value byte; an
// IAC before anything but SE or IAC is taken as a value byte itself.
command_shape filter_subnegotiation(const telnet_session *s, int at)
{
    command_shape shape{};
    shape.subneg = true;
    int i = at + 2;
    while (i < s->to_pty_count) {
        unsigned char b = filter_at(s, i);
        if (b == TELNET_IAC) {
            if (i + 1 >= s->to_pty_count) {
                shape.pending_iac = true;
                return shape;
            }
            unsigned char after = filter_at(s, i + 1);
            if (after == TELNET_SE) {
                shape.length = i + 2 - at;
                return shape;
            }
            i += after == TELNET_IAC ? 2 : 1;
        } else {
            i++;
        }
        if (shape.values.count < 5)
            shape.values.bytes[shape.values.count++] = b;
    }
    return shape;
}

// The shape of the command at offset at, which holds an IAC.
command_shape filter_command(const telnet_session *s, int at)
{
    command_shape shape{};
    if (at + 1 >= s->to_pty_count)
        return shape;
    unsigned char kind = filter_at(s, at + 1);
    if (kind == TELNET_SB)
        return filter_subnegotiation(s, at);
    int length = 3;
    if (kind == TELNET_IAC || (kind >= TELNET_NOP && kind <= TELNET_GA))
        length = 2;
    if (at + length <= s->to_pty_count)
        shape.length = length;
    return shape;
}

void filter_apply(const telnet_session *s, const sub_values &v)
{
    if (v.count < 5 || v.bytes[0] != OPT_NAWS)
        return;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(v.bytes[1] << 8 | v.bytes[2]);
    ws.ws_row = static_cast<unsigned short>(v.bytes[3] << 8 | v.bytes[4]);
    (void)ioctl(s->pty_fd, TIOCSWINSZ, &ws);
}

// Drops the first n held bytes.
void filter_drop(telnet_session *s, int n)
{
    s->to_pty_drain = (s->to_pty_drain + n) % SESSION_RING_SIZE;
    s->to_pty_count -= n;
}

// A byte to deliver alone at offset at, after dropping everything before it.
filtered_bytes filter_single(telnet_session *s, int at, unsigned char byte)
{
    *filter_slot(s, at) = byte;
    filter_drop(s, at);
    return {s->to_pty + s->to_pty_drain, 1};
}

// A subnegotiation that fills the whole ring can never finish there: its body is
// dropped, and its start (and an IAC that may open its end) stays to catch the rest.
// Its option becomes 0, so that the values that follow are never applied.
void filter_squeeze(telnet_session *s, const command_shape &shape)
{
    *filter_slot(s, 2) = 0;
    int keep = 3;
    if (shape.pending_iac)
        *filter_slot(s, keep++) = TELNET_IAC;
    s->to_pty_count = keep;
    s->to_pty_fill = (s->to_pty_drain + keep) % SESSION_RING_SIZE;
}

} // namespace

bool telnet_input_waits(const telnet_session *s)
{
    if (s->to_pty_count == 0 || filter_at(s, 0) != TELNET_IAC)
        return false;
    return filter_command(s, 0).length == 0 && s->to_pty_count < SESSION_RING_SIZE;
}

// Kept bytes are copied down to the write cursor w inside the contiguous chunk
// from to_pty_drain; skipped ones lie between w and the read cursor r. The output
// holds no 255 and no CR that a NUL or line feed follows unless it is one byte long:
// those go out alone, so a second pass over unwritten output changes nothing.
filtered_bytes filter_telnet_input(telnet_session *s)
{
    for (;;) {
        int chunk = s->to_pty_count;
        if (chunk > SESSION_RING_SIZE - s->to_pty_drain)
            chunk = SESSION_RING_SIZE - s->to_pty_drain;
        unsigned char *base = s->to_pty + s->to_pty_drain;
        int r = 0;
        int w = 0;
        bool restart = false;
        while (r < chunk) {
            unsigned char b = base[r];
            bool more = r + 1 < s->to_pty_count;
            unsigned char next = more ? filter_at(s, r + 1) : 0;
            if (b == CR && more && (next == 0 || next == LF)) {
                if (w == 0)
                    return filter_single(s, r + 1, CR);
                break;
            }
            if (b == CR && more && next == TELNET_IAC && w > 0)
                break;
            if ((b == 0 || b == LF) && w > 0 && base[w - 1] == CR)
                break;
            if (b != TELNET_IAC) {
                base[w++] = b;
                r++;
                continue;
            }
            command_shape shape = filter_command(s, r);
            if (shape.length == 0) {
                if (w == 0 && r == 0 && shape.subneg && s->to_pty_count == SESSION_RING_SIZE)
                    filter_squeeze(s, shape);
                break;
            }
            if (shape.length == 2 && next == TELNET_IAC) {
                if (w == 0)
                    return filter_single(s, r + 1, TELNET_IAC);
                break;
            }
            if (r + shape.length > chunk) {
                // Across the wrap: only when nothing is kept before it, so that the
                // kept bytes stay in one piece.
                if (w > 0)
                    break;
                if (shape.subneg)
                    filter_apply(s, shape.values);
                filter_drop(s, r + shape.length);
                restart = true;
                break;
            }
            if (shape.subneg)
                filter_apply(s, shape.values);
            r += shape.length;
        }
        if (restart)
            continue;
        int removed = r - w;
        if (removed > 0 && w > 0)
            memmove(base + removed, base, static_cast<size_t>(w));
        filter_drop(s, removed);
        return {s->to_pty + s->to_pty_drain, w};
    }
}
