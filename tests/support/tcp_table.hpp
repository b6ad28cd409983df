#pragma once
// The system's table of this network's TCP sockets (/proc/net/tcp), for tests that wait on what
// a server in the same process has done with a loopback connection.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vl::test {

// The inode of the loopback TCP socket with these ports (remote port 0: a listener); 0 for a
// connection still waiting in its listener's queue, which no one has accepted yet; nothing when
// the system lists no such socket.
std::optional<unsigned long> tcp_socket_inode(std::uint16_t local_port, std::uint16_t remote_port);

// How many connections wait in the queue of the loopback listener on `port`, not yet accepted;
// nothing when the system lists no such listener.
std::optional<std::size_t> accept_queue_length(std::uint16_t port);

// How many connections to the loopback listener on `port` are established, accepted or still
// queued.
std::size_t connections_to(std::uint16_t port);

// How many connections to the loopback listener on `port` the server has accepted and still holds.
std::size_t held_by_server(std::uint16_t port);

// The local port of a bound socket; 0 when it has none.
std::uint16_t local_port_of(int fd);

// True once the server listening on `port` has accepted the connection made with `client`.
bool accepted_by_server(std::uint16_t port, int client);

}  // namespace vl::test
