#pragma once
// Runs a read that meets a FIFO. A read that waits for a writer would hang the test, so after a
// generous while the FIFO is opened and closed for writing, which hands the reader an end of
// file, and the wait is reported as a failure of the test.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/unique_fd.hpp"
#include "support/wait_factor.hpp"

namespace vl::test {

template <class Read>
auto read_meeting_fifo(const std::filesystem::path& fifo, Read read) {
  auto pending = std::async(std::launch::async, read);
  if (pending.wait_for(bound(std::chrono::seconds(10))) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer of the FIFO " << fifo;
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
  }
  return pending.get();
}

}  // namespace vl::test
