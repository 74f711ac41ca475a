// IPv4 socket addresses: numeric address texts, bound listening sockets, and the
// text form of a peer's address.
#include "lib/runtime.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// Turns numeric IPv4 text into a heap-allocated socket address, creates TCP sockets bound to such
// an address, and formats a peer's address back into text. open_listener uses parse_address when
// it is given text and otherwise builds a wildcard address itself; either way it frees the record
// once the socket is bound. format_address works on its own and passes this fixed length, so it
// must be given an IPv4 address.
static constexpr socklen_t ipv4_len = sizeof(sockaddr_in);
static_assert(ipv4_len == 16);

sized_sockaddr *parse_address(const char *text, uint16_t default_port)
{
    const char *colon = strrchr(text, ':');
    uint16_t port = default_port;
    size_t host_len = strlen(text);
    if (colon) {
        host_len = static_cast<size_t>(colon - text);
        port = parse_port(colon + 1);
    }
    char *host = static_cast<char *>(checked_alloc(host_len + 1));
    memcpy(host, text, host_len);
    host[host_len] = '\0';

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are accepted, so no name lookup takes place and a host name ends in
    // the fatal exit below.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    free(host);
    if (rc != 0 || !found) {
        if (rc == 0)
            freeaddrinfo(found);
        msg_warn("bad address '%s'", text);
        fatal_exit();
    }

    // The record holds at least the union, so its fields can be read whatever the
    // address length.
    size_t len = found->ai_addrlen;
    size_t room = len > sizeof(sized_sockaddr::addr) ? len : sizeof(sized_sockaddr::addr);
    auto *sa = static_cast<sized_sockaddr *>(checked_zalloc(offsetof(sized_sockaddr, addr) + room));
    sa->len = static_cast<int>(len);
    memcpy(&sa->addr, found->ai_addr, len);
    if (found->ai_family == AF_INET)
        sa->addr.in.sin_port = htons(port);
    freeaddrinfo(found);
    return sa;
}

int open_listener(const char *text, uint16_t port)
{
    sized_sockaddr *sa;
    int fd;
    if (text && *text) {
        sa = parse_address(text, port);
        fd = checked_socket(sa->addr.sa.sa_family, SOCK_STREAM, 0);
    } else {
        fd = checked_socket(AF_INET, SOCK_STREAM, 0);
        sa = static_cast<sized_sockaddr *>(checked_zalloc(sizeof *sa));
        sa->len = ipv4_len;
        sa->addr.in.sin_family = AF_INET;
        sa->addr.in.sin_addr.s_addr = htonl(INADDR_ANY);
        sa->addr.in.sin_port = htons(port);
    }
    int one = 1;
    // This must come before the bind, so that a restarted server can take the port while old
    // connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    checked_bind(fd, &sa->addr.sa, static_cast<socklen_t>(sa->len));
    free(sa);
    return fd;
}

// Returns "host:port" in newly allocated memory, or null when the conversion fails.
char *format_address(const struct sockaddr *addr)
{
    char host[128];
    char service[16];
    if (getnameinfo(addr, ipv4_len, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return nullptr;
    return checked_asprintf("%s:%s", host, service);
}
