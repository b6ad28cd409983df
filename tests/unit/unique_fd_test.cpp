#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

using vl::platform::UniqueFd;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

UniqueFd open_null() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

// Exactly one owner closes a descriptor, exactly once: a moved-from owner closes nothing, and
// taking over a new descriptor closes the one held before.
TEST(UniqueFd, MovesHandOverTheOneClose) {
  UniqueFd first = open_null();
  const int a = first.get();
  ASSERT_TRUE(first);

  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), a);

  UniqueFd third = open_null();
  const int b = third.get();
  third = std::move(second);
  EXPECT_FALSE(is_open(b));
  EXPECT_TRUE(is_open(a));

  third = std::move(third);
  EXPECT_TRUE(is_open(a));

  const int released = third.release();
  { UniqueFd dropped = std::move(third); }
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

TEST(UniqueFd, CloseReportsTheSystemsFailure) {
  UniqueFd fd = open_null();
  ASSERT_EQ(::close(fd.get()), 0);  // closed behind the owner's back
  auto closed = fd.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().call, "close");
  EXPECT_EQ(closed.error().text(), "Bad file descriptor (os error 9)");
  EXPECT_FALSE(fd);
  EXPECT_TRUE(fd.close());
}
