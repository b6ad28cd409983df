#include "support/tcp_table.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vl::test {

namespace {

// An address as the table writes it: the IPv4 address as the kernel stores it, then the port.
std::string table_address(std::uint16_t port) {
  // 8 hex digits, a colon, 4 hex digits and the terminator fit in 14 bytes.
  char text[16];
  unsigned host = port != 0 ? static_cast<unsigned>(htonl(INADDR_LOOPBACK)) : 0u;
  std::snprintf(text, sizeof text, "%08X:%04X", host, port);
  return text;
}

struct Row {
  std::string state;   // in hexadecimal: 01 established, 0A listening
  std::string queues;  // "tx_queue:rx_queue", in hexadecimal
  unsigned long inode = 0;
};

// Calls `visit` with each socket of the table with the local address 127.0.0.1:local_port and its
// remote address, until it answers true.
template <typename Visit>
void each_row(std::uint16_t local_port, Visit visit) {
  const std::string local = table_address(local_port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, timer, retransmits, uid, timeout;
    Row row;
    // state, queues and inode are the 4th, 5th and 10th columns; the other fields are read only to
    // step past them.
    fields >> slot >> local_address >> remote_address >> row.state >> row.queues >> timer >> retransmits >> uid >>
        timeout >> row.inode;
    if (local_address == local && visit(remote_address, row)) return;
  }
}

std::optional<Row> find_row(std::uint16_t local_port, std::uint16_t remote_port) {
  const std::string remote = table_address(remote_port);
  std::optional<Row> found;
  each_row(local_port, [&](const std::string& remote_address, const Row& row) {
    if (remote_address == remote) found = row;
    // Returning true stops the scan at the first matching row.
    return found.has_value();
  });
  return found;
}

}  // namespace

std::optional<unsigned long> tcp_socket_inode(std::uint16_t local_port, std::uint16_t remote_port) {
  auto row = find_row(local_port, remote_port);
  if (!row) return std::nullopt;
  return row->inode;
}

std::optional<std::size_t> accept_queue_length(std::uint16_t port) {
  auto row = find_row(port, 0);
  auto colon = row ? row->queues.find(':') : std::string::npos;
  if (colon == std::string::npos) return std::nullopt;
  // A listener's rx_queue counts connections waiting to be accepted, e.g. queues 00000000:00000002
  // gives 2.
  return std::stoul(row->queues.substr(colon + 1), nullptr, 16);
}

std::size_t connections_to(std::uint16_t port) {
  const std::string listener = table_address(0);
  std::size_t n = 0;
  each_row(port, [&](const std::string& remote_address, const Row& row) {
    // Skips the listener's own row and counts established rows, whether accepted or still queued.
    n += remote_address != listener && row.state == "01";
    return false;
  });
  return n;
}

std::size_t held_by_server(std::uint16_t port) {
  const std::string listener = table_address(0);
  std::size_t n = 0;
  each_row(port, [&](const std::string& remote_address, const Row& row) {
    // A queued connection has inode 0, so only accepted connections that are still open count.
    n += remote_address != listener && row.state == "01" && row.inode != 0;
    return false;
  });
  return n;
}

std::uint16_t local_port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Returns 0 when getsockname fails.
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}

bool accepted_by_server(std::uint16_t port, int client) {
  // The server's end of the connection is the row whose local port is the listener's and whose
  // remote port is the client's.
  auto inode = tcp_socket_inode(port, local_port_of(client));
  return inode && *inode != 0;
}

}  // namespace vl::test
