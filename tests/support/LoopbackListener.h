#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, for the tests' own little servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tbv::test {

// The socket (or -1); its port goes into *port.
inline int listenOnLoopback(int *port, int backlog = 4)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    ::listen(fd, backlog);
    return fd;
}

// A port of 127.0.0.1 where nothing listens (one was free a moment ago): a server that is down.
inline int closedLoopbackPort()
{
    int port = 0;
    const int fd = listenOnLoopback(&port, 1);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

} // namespace tbv::test
