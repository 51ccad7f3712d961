// The key poll with the session layer: a disconnect for inactivity writes its
// line to the BBS log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/records/bbsconfig.h"
#include "terminal/keysfixture.h"

namespace {

using namespace keystest;

bool Disconnect(std::uint16_t) { return true; }

TEST_F(Keys, InactivityDisconnectLowersDtrLogsAndEndsWithZero) {
  // The death test's child runs this test again from the start: it finds the
  // directory made here through the environment.
  std::string dir;
  if (const char* made = std::getenv("KEYS_IDLE_DIR")) {
    dir = made;
  } else {
    char pattern[] = "/tmp/keys_idle_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("KEYS_IDLE_DIR", pattern, 1);
  }
  std::string log = dir + "/IDLE.LOG";
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::abort();
        records::SetConfigField(records::ConfigOffset::LogFileName, "IDLE.LOG", 60);
        SetExitProc(ReportCarrier);
        terminal::SetInactivityHandler(Disconnect);
        terminal::SetIdleTicks(1093, terminal::IdleTicksReported);
        terminal::PollKeys();
        std::fprintf(stderr, "still running\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "DTR lowered");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string written = text.str();
  const std::string tail = "Keyboard inactivity timeout. User disconnected.\r\n";
  ASSERT_GE(written.size(), tail.size());
  EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
  EXPECT_EQ(written.substr(0, 2), "> ");
  std::remove(log.c_str());
  rmdir(dir.c_str());
  unsetenv("KEYS_IDLE_DIR");
}

}  // namespace
