/*
 * Checks the idle limit read from QUORVIN_IDLE_SECONDS, and the query that tells a socket
 * descriptor from others.
 */
#include "screen/fd/socket_console.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvin {
namespace {

TEST(IdleSecondsTest, TakesOnlyAWholeNumberOfSecondsInRange) {
  struct Case {
    const char* value;  // nullptr: unset
    int seconds;
  };
  // Both ends of the range, 1 and 86400, are taken; 0 and 86401 fall back to 600. A leading blank
  // passes, as in " 30", but anything after the digits does not, as in "30s".
  const Case cases[] = {
      {nullptr, 600},
      {"", 600},
      {"1", 1},
      {"86400", 86400},
      {"0", 600},
      {"-5", 600},
      {"86401", 600},
      {"30s", 600},
      {" 30", 30},
      {"1e3", 600},
      {"99999999999999999999", 600},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("QUORVIN_IDLE_SECONDS");
    } else {
      ::setenv("QUORVIN_IDLE_SECONDS", c.value, 1);
    }
    EXPECT_EQ(IdleSecondsFromEnvironment(), c.seconds)
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("QUORVIN_IDLE_SECONDS");
}

TEST(IsSocketTest, TellsASocketFromAPipe) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_TRUE(IsSocket(pair[0]));
  EXPECT_FALSE(IsSocket(pipe_fds[0]));
  // -1 is not an open descriptor: a failed query has to read as "no socket".
  EXPECT_FALSE(IsSocket(-1));
  for (int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace quorvin
