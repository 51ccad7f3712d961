#include "doorconfig/doorconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/layer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Neighbouring bytes differ by 7, so a shifted or swapped byte shows in a comparison.
Bytes Sequence(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i * 7);
  return b;
}

class DoorConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestra-doorcfg-XXXXXX";
    Dir = mkdtemp(pattern);
    Path = Dir + "/KESTRA.CFG";
    testsupport::ResetLayers();
  }
  void TearDown() override {
    testsupport::ResetLayers();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir, Path;
};

TEST_F(DoorConfigTest, FieldsAreTheRecordBytesInOrder) {
  Spit(Path, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  ASSERT_EQ(doorconfig::LoadDoorConfig(Path), 0);
  const doorconfig::DoorConfigRecord& c = doorconfig::DoorConfig;
  const int got[] = {c.MenuX,         c.MenuY,         c.AnswerX,        c.AnswerY,        c.HighlightFore,
                     c.HighlightBack, c.PlainFore,     c.PlainBack,      c.AnswerHighFore, c.AnswerHighBack,
                     c.AnswerLowFore, c.AnswerLowBack, c.RealNameAllowed};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(got[i], i + 1) << "offset " << i;
  EXPECT_TRUE(doorconfig::DoorConfigOpen());  // the door keeps it open
  doorconfig::CloseDoorConfig();
  EXPECT_FALSE(doorconfig::DoorConfigOpen());
}

TEST_F(DoorConfigTest, SecondRecordIsIgnoredAndKeptByStores) {
  Bytes file = Sequence(26, 3);
  Spit(Path, file);
  ASSERT_EQ(doorconfig::LoadDoorConfig(Path), 0);
  EXPECT_EQ(std::memcmp(&doorconfig::DoorConfig, file.data(), 13), 0);
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::MenuX, 40);
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::RealNameAllowed, 1);
  // The store opens the file again beside the handle the door holds.
  ASSERT_EQ(doorconfig::StoreDoorConfig(Path), 0);
  Bytes want = file;
  want[0] = 40;
  want[12] = 1;
  EXPECT_EQ(Slurp(Path), want);

  // A second load reads what the store wrote, from the start of the file.
  doorconfig::SetDoorConfig(doorconfig::DoorConfigRecord{});
  ASSERT_EQ(doorconfig::LoadDoorConfig(Path), 0);
  EXPECT_EQ(doorconfig::DoorConfig.MenuX, 40);
  EXPECT_EQ(doorconfig::DoorConfig.RealNameAllowed, 1);
}

TEST_F(DoorConfigTest, StoreWritesExactlyThirteenBytes) {
  Spit(Path, Bytes(13, 0));
  ASSERT_EQ(doorconfig::LoadDoorConfig(Path), 0);
  doorconfig::SetDoorConfig(doorconfig::DoorConfigRecord{10, 5, 30, 5, 15, 1, 7, 0, 14, 4, 11, 0, 0});
  ASSERT_EQ(doorconfig::StoreDoorConfig(Path), 0);
  EXPECT_EQ(Slurp(Path), (Bytes{10, 5, 30, 5, 15, 1, 7, 0, 14, 4, 11, 0, 0}));
}

TEST_F(DoorConfigTest, LoadFailuresAreDosCodesAndLeaveNothingOpen) {
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::MenuX, 77);
  EXPECT_EQ(doorconfig::LoadDoorConfig(Path), 2);  // missing
  EXPECT_FALSE(doorconfig::DoorConfigOpen());
  EXPECT_EQ(doorconfig::LoadDoorConfig(Dir + "/nodir/KESTRA.CFG"), 3);
  for (std::size_t size : {0u, 1u, 12u}) {
    Spit(Path, Sequence(size, 1));
    EXPECT_EQ(doorconfig::LoadDoorConfig(Path), 100) << size;
    EXPECT_FALSE(doorconfig::DoorConfigOpen()) << size;
  }
  EXPECT_EQ(doorconfig::DoorConfig.MenuX, 77);  // a failed load changes nothing
  std::remove(Path.c_str());
  std::filesystem::create_directory(Path);
  EXPECT_EQ(doorconfig::LoadDoorConfig(Path), 5);
  EXPECT_FALSE(doorconfig::DoorConfigOpen());
  std::filesystem::remove(Path);
  if (geteuid() != 0) {
    Spit(Path, Sequence(13, 1));
    chmod(Path.c_str(), 0444);
    EXPECT_EQ(doorconfig::LoadDoorConfig(Path), 5);  // opened for reading and writing
  }
}

TEST_F(DoorConfigTest, StoreNeverCreatesTheFile) {
  EXPECT_EQ(doorconfig::StoreDoorConfig(Path), 2);
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(DoorConfigTest, FileNameIsMatchedWithoutRegardToCase) {
  Spit(Dir + "/kestra.cfg", Sequence(13, 9));
  ASSERT_EQ(doorconfig::LoadDoorConfig(Dir + "/KESTRA.CFG"), 0);
  EXPECT_EQ(doorconfig::DoorConfig.MenuX, 9);
  EXPECT_EQ(doorconfig::StoreDoorConfig(Dir + "/KESTRA.CFG"), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/KESTRA.CFG"));  // no twin in the asked case
  EXPECT_EQ(Slurp(Dir + "/kestra.cfg"), Sequence(13, 9));
}

}  // namespace
