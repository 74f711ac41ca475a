// The telnet filter on a session's to_pty ring: the byte cases, with the input
// placed at chosen positions of the ring (so that commands straddle its end), and
// with the terminal taking every ready byte or only one per write.
#include "telnetd/telnetd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct fixture_session {
    telnet_session s{};
    int peer = -1; // the master of a pseudo-terminal, for window sizes

    fixture_session()
    {
        s.to_pty = s.rings;
        s.to_net = s.rings + SESSION_RING_SIZE;
        s.pty_fd = posix_openpt(O_RDWR | O_NOCTTY);
        peer = s.pty_fd;
    }
    ~fixture_session() { close(peer); }

    // Appends bytes at to_pty_fill as a read from the client would.
    void arrive(const bytes &in)
    {
        for (unsigned char b : in) {
            s.to_pty[s.to_pty_fill] = b;
            s.to_pty_fill = (s.to_pty_fill + 1) % SESSION_RING_SIZE;
            s.to_pty_count++;
        }
        ASSERT_LE(s.to_pty_count, SESSION_RING_SIZE);
    }

    // Runs the filter and "writes" at most per_write bytes of each result, as the
    // server's turn does, until nothing more is ready.
    bytes drain(int per_write)
    {
        bytes out;
        for (int guard = 0; guard < 100000; guard++) {
            if (s.to_pty_count == 0 || telnet_input_waits(&s))
                break;
            filtered_bytes ready = filter_telnet_input(&s);
            EXPECT_EQ(ready.start, s.to_pty + s.to_pty_drain);
            EXPECT_LE(s.to_pty_drain + ready.count, SESSION_RING_SIZE);
            if (ready.count == 0) {
                // The filter removed commands only, or squeezed a subnegotiation;
                // either way the next call must not be the same standstill.
                if (s.to_pty_count == 0 || telnet_input_waits(&s))
                    break;
                continue;
            }
            int n = ready.count < per_write ? ready.count : per_write;
            out.insert(out.end(), ready.start, ready.start + n);
            s.to_pty_drain = (s.to_pty_drain + n) % SESSION_RING_SIZE;
            s.to_pty_count -= n;
        }
        return out;
    }

    winsize size() const
    {
        winsize ws{};
        ioctl(peer, TIOCGWINSZ, &ws);
        return ws;
    }
};

struct filter_case {
    const char *name;
    bytes in;
    bytes out;
    int cols; // 0: the window size is not set
    int rows;
};

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;

const filter_case cases[] = {
    {"CR LF becomes CR", {108, 115, 13, 10}, {108, 115, 13}, 0, 0},
    {"CR NUL becomes CR", {108, 115, 13, 0}, {108, 115, 13}, 0, 0},
    {"CR and another byte both pass", {13, 97, 13, 13}, {13, 97, 13, 13}, 0, 0},
    {"CR NUL NUL keeps the second NUL", {13, 0, 0, 97}, {13, 0, 97}, 0, 0},
    {"CR LF LF keeps the second LF", {97, 13, 10, 10, 98}, {97, 13, 10, 98}, 0, 0},
    {"option reply and window size vanish",
     {IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE}, {}, 80, 24},
    {"window size over 255", {97, IAC, SB, 31, 1, 44, 0, 50, IAC, SE, 98}, {97, 98}, 300, 50},
    {"doubled 255 inside a window size is undone",
     {IAC, SB, 31, 0, IAC, IAC, 0, 24, IAC, SE}, {}, 255, 24},
    {"doubled IAC is one 255 and the next byte stays", {97, IAC, IAC, 98, 99}, {97, 255, 98, 99}, 0, 0},
    {"doubled IAC at the end", {97, IAC, IAC}, {97, 255}, 0, 0},
    {"NOP takes two bytes", {97, IAC, 241, 98}, {97, 98}, 0, 0},
    {"DM takes two bytes", {97, IAC, 242, 98}, {97, 98}, 0, 0},
    {"BRK takes two bytes", {97, IAC, 243, 98}, {97, 98}, 0, 0},
    {"IP takes two bytes", {97, IAC, 244, 98}, {97, 98}, 0, 0},
    {"AO takes two bytes", {97, IAC, 245, 98}, {97, 98}, 0, 0},
    {"AYT takes two bytes", {97, IAC, 246, 98}, {97, 98}, 0, 0},
    {"EC takes two bytes", {97, IAC, 247, 98}, {97, 98}, 0, 0},
    {"EL takes two bytes", {97, IAC, 248, 98}, {97, 98}, 0, 0},
    {"GA takes two bytes", {97, IAC, 249, 98}, {97, 98}, 0, 0},
    {"DO and an option take three bytes", {97, IAC, DO, 24, 98}, {97, 98}, 0, 0},
    {"terminal type subnegotiation is skipped whole",
     {97, IAC, SB, 24, 0, 'x', 't', 'e', 'r', 'm', IAC, SE, 98}, {97, 98}, 0, 0},
    {"doubled IAC inside a subnegotiation does not end it",
     {97, IAC, SB, 24, IAC, IAC, SE, IAC, SE, 98}, {97, 98}, 0, 0},
    {"a command between CR and LF keeps the LF", {97, 13, IAC, 241, 10, 98}, {97, 13, 10, 98}, 0, 0},
    {"no IAC and no CR passes unchanged", {1, 2, 3, 200, 10, 0, 254}, {1, 2, 3, 200, 10, 0, 254}, 0, 0},
};

// Where in the ring a case starts: the front, and every position from which it
// reaches across the end.
std::vector<int> starts(size_t length)
{
    std::vector<int> at{0, 100};
    for (size_t back = 1; back <= length + 1; back++)
        at.push_back(SESSION_RING_SIZE - static_cast<int>(back));
    return at;
}

TEST(TelnetFilter, ByteCasesAtEveryWrapPosition)
{
    for (const filter_case &c : cases)
        for (int start : starts(c.in.size()))
            for (int per_write : {SESSION_RING_SIZE, 1}) {
                SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start) +
                             ", per write " + std::to_string(per_write));
                fixture_session f;
                f.s.to_pty_fill = f.s.to_pty_drain = start;
                f.arrive(c.in);
                EXPECT_EQ(f.drain(per_write), c.out);
                EXPECT_EQ(f.s.to_pty_count, 0);
                winsize ws = f.size();
                if (c.cols) {
                    EXPECT_EQ(ws.ws_col, c.cols);
                    EXPECT_EQ(ws.ws_row, c.rows);
                } else {
                    EXPECT_EQ(ws.ws_col, 0);
                }
            }
}

// Bytes that begin a command wait in the ring, the bytes before them go out, and
// the command completes when the rest arrives, wherever the ring's end falls.
TEST(TelnetFilter, UnfinishedCommandsWaitForTheirRest)
{
    const bytes heads[] = {{IAC}, {IAC, WILL}, {IAC, SB, 31, 0, 80}, {IAC, SB, 24, 0, 'v'}, {IAC, SB, 24, IAC}};
    const bytes rests[] = {{241}, {1}, {0, 24, IAC, SE}, {'t', IAC, SE}, {SE}};
    for (size_t i = 0; i < 5; i++)
        for (int start : starts(heads[i].size() + rests[i].size() + 2)) {
            SCOPED_TRACE("head " + std::to_string(i) + ", start " + std::to_string(start));
            fixture_session f;
            f.s.to_pty_fill = f.s.to_pty_drain = start;
            f.arrive({'x', 'y'});
            f.arrive(heads[i]);
            EXPECT_EQ(f.drain(SESSION_RING_SIZE), (bytes{'x', 'y'}));
            EXPECT_TRUE(telnet_input_waits(&f.s));
            EXPECT_EQ(f.s.to_pty_count, static_cast<int>(heads[i].size()));
            f.arrive(rests[i]);
            f.arrive({'z'});
            EXPECT_EQ(f.drain(SESSION_RING_SIZE), (bytes{'z'}));
            EXPECT_EQ(f.s.to_pty_count, 0);
            if (i == 2) {
                EXPECT_EQ(f.size().ws_col, 80);
            }
        }
}

// A subnegotiation longer than the ring can never be held whole: it is dropped
// rather than left to block the session, and the bytes after its end pass.
TEST(TelnetFilter, SubnegotiationLongerThanTheRingIsDropped)
{
    for (int start : {0, 1000})
        for (bool split_end : {false, true}) {
            SCOPED_TRACE("start " + std::to_string(start) + (split_end ? ", IAC SE split" : ""));
            fixture_session f;
            f.s.to_pty_fill = f.s.to_pty_drain = start;
            f.arrive({IAC, SB, 31, 0});
            f.arrive(bytes(SESSION_RING_SIZE - 4 - split_end, 'q'));
            if (split_end)
                f.arrive({IAC}); // the ring is full and ends with the start of IAC SE
            ASSERT_EQ(f.s.to_pty_count, SESSION_RING_SIZE);
            EXPECT_FALSE(telnet_input_waits(&f.s));
            EXPECT_EQ(f.drain(SESSION_RING_SIZE), bytes{});
            EXPECT_LT(f.s.to_pty_count, 8);
            EXPECT_TRUE(telnet_input_waits(&f.s));
            if (!split_end) {
                for (int i = 0; i < 3; i++) {
                    f.arrive(bytes(static_cast<size_t>(SESSION_RING_SIZE - f.s.to_pty_count), 'q'));
                    EXPECT_EQ(f.drain(SESSION_RING_SIZE), bytes{});
                }
                f.arrive({IAC});
            }
            f.arrive({SE, 'o', 'k'});
            EXPECT_EQ(f.drain(SESSION_RING_SIZE), (bytes{'o', 'k'}));
            // The values held when it was cut are never taken as a window size.
            EXPECT_EQ(f.size().ws_col, 0);
        }
}

TEST(TelnetFilter, PlainBytesLeaveTheDrainInPlace)
{
    fixture_session f;
    f.s.to_pty_fill = f.s.to_pty_drain = 7;
    f.arrive({'a', 'b', 'c'});
    filtered_bytes ready = filter_telnet_input(&f.s);
    EXPECT_EQ(f.s.to_pty_drain, 7);
    EXPECT_EQ(ready.start, f.s.rings + 7);
    EXPECT_EQ(ready.count, 3);
}

} // namespace
