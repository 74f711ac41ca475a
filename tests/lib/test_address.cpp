// Address texts, listening sockets on loopback, and peer address texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/runtime.h"
#include "tests/support/child_report.h"

namespace {

// Address and port are in network order inside the structure; ntohs turns the port back, so the
// text reads the same on any byte order.
std::string describe(const sockaddr_in &in)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
    return std::string(ip) + " " + std::to_string(ntohs(in.sin_port));
}

// What expect holds depends on the test: the address and port for accepted texts, the complete
// error output for rejected ones.
struct parse_case {
    const char *text;
    uint16_t default_port;
    const char *expect;
};

TEST(ParseAddress, Accepted)
{
    const parse_case cases[] = {
        {"1.2.3.4:0", 80, "1.2.3.4 0"},
        {"10.0.0.1", 80, "10.0.0.1 80"},
        {"10.0.0.1:81", 80, "10.0.0.1 81"},
        {"0.0.0.0:65535", 1, "0.0.0.0 65535"},
        {"255.255.255.255", 0, "255.255.255.255 0"},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.text);
        sized_sockaddr *sa = parse_address(c.text, c.default_port);
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->len, 16);
        EXPECT_EQ(sa->addr.in.sin_family, AF_INET);
        EXPECT_EQ(describe(sa->addr.in), c.expect);
        // The result is heap memory that the caller must free.
        free(sa);
    }
}

TEST(ParseAddress, Rejected)
{
    // A bad host is reported with the whole text, a bad port with the port part alone. A colon
    // with nothing after it is an error and does not fall back to the default.
    const parse_case cases[] = {
        {"localhost", 80, "multibin: bad address 'localhost'\n"},
        {"localhost:80", 80, "multibin: bad address 'localhost:80'\n"},
        {":80", 80, "multibin: bad address ':80'\n"},
        {"", 80, "multibin: bad address ''\n"},
        {"1.2.3.4.5", 80, "multibin: bad address '1.2.3.4.5'\n"},
        {"::1", 80, "multibin: bad address '::1'\n"},
        {"1.2.3.4:65536", 80, "multibin: number 65536 is not in 0..65535 range\n"},
        {"1.2.3.4:http", 80, "multibin: invalid number 'http'\n"},
        {"1.2.3.4:", 80, "multibin: invalid number ''\n"},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.text);
        // A rejected text ends the process with status 1, so each case needs its own child. The
        // report is reached only if parse_address returns, which is why it must be empty.
        child::result r = child::run([&] {
            sized_sockaddr *sa = parse_address(c.text, c.default_port);
            child::report("returned %s", describe(sa->addr.in).c_str());
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.expect);
        EXPECT_EQ(r.report, "");
    }
}

// A port that was free a moment ago.
uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves port 0, which lets the kernel choose; getsockname then reads
    // back the choice.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    if (bind(fd, reinterpret_cast<sockaddr *>(&in), len) || getsockname(fd, reinterpret_cast<sockaddr *>(&in), &len))
        abort();
    // The port is free again from here on, so another process can take it before the caller binds.
    close(fd);
    return ntohs(in.sin_port);
}

// open_listener in a child, which reports the bound address and SO_REUSEADDR. A
// port taken by someone else between free_port and the bind is tried again.
child::result listen_in_child(const char *text, uint16_t port, bool pick_port)
{
    child::result r;
    for (int attempt = 0; attempt < 20; attempt++) {
        // Each attempt picks a new port, as trying the same one again could fail the same way.
        uint16_t p = pick_port ? free_port() : port;
        r = child::run([&] {
            int fd = open_listener(text, p);
            sockaddr_in in{};
            socklen_t len = sizeof in;
            getsockname(fd, reinterpret_cast<sockaddr *>(&in), &len);
            int reuse = 0;
            socklen_t rlen = sizeof reuse;
            getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &rlen);
            // Bound, not listening: connecting is refused.
            int listening = 0;
            socklen_t llen = sizeof listening;
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &llen);
            // Both sides are compared in network order. "asked" means the argument port was bound,
            // "other" that the text or the kernel decided.
            child::report("%s %s reuse=%d listening=%d", describe(in).c_str(),
                          in.sin_port == htons(p) ? "asked" : "other", reuse, listening);
        });
        // A fixed port is tried once, because there an address in use can be the very result the
        // caller wants to see. After 20 picked ports the last failure is returned.
        if (r.err.find("Address already in use") == std::string::npos || !pick_port)
            break;
    }
    return r;
}

TEST(OpenListener, AnyAddressForNullOrEmptyText)
{
    for (const char *text : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(text ? "empty" : "null");
        child::result r = listen_in_child(text, 0, true);
        EXPECT_EQ(r.status, 0) << r.err;
        // The port differs from run to run, so only the address and the fixed end of the report
        // are compared.
        EXPECT_EQ(r.report.substr(0, 8), "0.0.0.0 ");
        EXPECT_NE(r.report.find(" asked reuse=1 listening=0"), std::string::npos) << r.report;
    }
}

TEST(OpenListener, AddressText)
{
    child::result r = listen_in_child("127.0.0.1", 0, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report.substr(0, 10), "127.0.0.1 ");
    EXPECT_NE(r.report.find(" asked reuse=1 listening=0"), std::string::npos) << r.report;
}

TEST(OpenListener, PortInTextWins)
{
    // The text asks for port 0, so the kernel picks one; the argument port is not used.
    uint16_t busy_port;
    // This socket keeps listening on its port during both calls below. If the argument port were
    // used in the first, the bind would fail.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&in), len), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&in), &len), 0);
    busy_port = ntohs(in.sin_port);

    child::result r = listen_in_child("127.0.0.1:0", busy_port, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.report.find(" other reuse=1"), std::string::npos) << r.report;

    // And a port that is in use ends the process with the bind message.
    r = listen_in_child("127.0.0.1", busy_port, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "multibin: bind: " + std::string(strerror(EADDRINUSE)) + "\n");
    close(busy);
}

TEST(OpenListener, BadAddressBeforeSocket)
{
    child::result r = child::run([] {
        open_listener("localhost", 80);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "multibin: bad address 'localhost'\n");
}

TEST(FormatAddress, ConnectedPeer)
{
    int lfd = open_listener("127.0.0.1:0", 0);
    // open_listener stops after the bind, so the caller must call listen before a client can
    // connect.
    ASSERT_EQ(listen(lfd, 1), 0);
    sockaddr_in in{};
    socklen_t len = sizeof in;
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&in), &len), 0);
    int cfd = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection through the backlog, so connect returns before accept is
    // called and one thread can do both.
    ASSERT_EQ(connect(cfd, reinterpret_cast<sockaddr *>(&in), len), 0);
    int afd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(afd, 0);

    sockaddr_in local{}, peer{};
    len = sizeof local;
    getsockname(cfd, reinterpret_cast<sockaddr *>(&local), &len);
    // getpeername both reads and writes the length, so it is set again before the call.
    len = sizeof peer;
    ASSERT_EQ(getpeername(afd, reinterpret_cast<sockaddr *>(&peer), &len), 0);
    char *text = format_address(reinterpret_cast<sockaddr *>(&peer));
    ASSERT_NE(text, nullptr);
    // The peer of the accepted socket is the client's own local address, which gives the expected
    // port without fixing one.
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    // As with parse_address, the text belongs to the caller.
    free(text);

    // A family getnameinfo does not know gives null.
    sockaddr_in bogus{};
    bogus.sin_family = AF_MAX + 1;
    EXPECT_EQ(format_address(reinterpret_cast<sockaddr *>(&bogus)), nullptr);
    close(afd);
    close(cfd);
    close(lfd);
}

} // namespace
