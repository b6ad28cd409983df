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
  char text[16];
  unsigned host = port != 0 ? static_cast<unsigned>(htonl(INADDR_LOOPBACK)) : 0u;
  std::snprintf(text, sizeof text, "%08X:%04X", host, port);
  return text;
}

}  // namespace

std::optional<unsigned long> tcp_socket_inode(std::uint16_t local_port, std::uint16_t remote_port) {
  const std::string local = table_address(local_port), remote = table_address(remote_port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (local_address == local && remote_address == remote) return inode;
  }
  return std::nullopt;
}

std::uint16_t local_port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}

bool accepted_by_server(std::uint16_t port, int client) {
  auto inode = tcp_socket_inode(port, local_port_of(client));
  return inode && *inode != 0;
}

}  // namespace vl::test
