/*
 * Checks which implementation makeSystemPower picks for a setting, what a request then does, and
 * which failures surface as ESystemPowerError. The system's own command is only inspected through
 * argv(), while the recorder and the other commands really run, against temporary files or
 * harmless programs. FakeSystemPower is checked last, through the base interface.
 */
#include "platform/system_power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dde_test_support.h"
#include "platform/system_power_fake.h"

using namespace mv;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Never call powerOff() on what the factory gives without a setting.
TEST(SystemPowerFactory, WithoutSettingAsksTheSystemForANormalPowerOff) {
  for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
    auto power = makeSystemPower(setting);
    auto* command = dynamic_cast<CommandSystemPower*>(power.get());
    ASSERT_NE(command, nullptr);
    ASSERT_EQ(command->argv().size(), 2u);  // no --force, no -i
    const std::string program = std::filesystem::path(command->argv()[0]).filename();
    EXPECT_TRUE(program == "systemctl" || program == "loginctl") << program;
    EXPECT_EQ(command->argv()[0].front(), '/');
    EXPECT_EQ(command->argv()[1], "poweroff");
  }
}

TEST(SystemPowerFactory, RecordSettingAppendsOneLinePerRequest) {
  TempRuntimeDir dir;
  const std::string file = dir.path() + "/power.log";
  const std::string setting = "record:" + file;
  ::setenv("MIRRAVANE_SYSTEM_POWER", setting.c_str(), 1);
  // The setting is read during this call, so the variable can go before the request is made.
  auto power = makeSystemPower();
  ::unsetenv("MIRRAVANE_SYSTEM_POWER");
  ASSERT_NE(dynamic_cast<RecordingSystemPower*>(power.get()), nullptr);
  // Making the recorder must not touch the file; the first request creates it.
  EXPECT_FALSE(std::filesystem::exists(file));
  power->powerOff();
  EXPECT_EQ(readAll(file), "poweroff\n");
  // A second recorder on the same file must add to it, not truncate it.
  makeSystemPower(setting.c_str())->powerOff();
  EXPECT_EQ(readAll(file), "poweroff\npoweroff\n");

  // Passes whether making the recorder or the request throws.
  EXPECT_THROW(makeSystemPower(("record:" + dir.path() + "/no/such/folder/f").c_str())->powerOff(),
               ESystemPowerError);
}

TEST(SystemPowerFactory, UnknownSettingsAreRefused) {
  for (const char* setting : {"record:", "record", "off", "fake", " record:/tmp/x", "RECORD:/tmp/x"})
    EXPECT_THROW(makeSystemPower(setting), ESystemPowerError) << setting;
}

TEST(CommandSystemPower, RunsTheArgumentVectorWithoutAShellAndReportsFailure) {
  TempRuntimeDir dir;
  const std::string out = dir.path() + "/args";
  // After -c and its script, sh takes the next argument as $0, here the output file, and the rest
  // as "$@". Each must arrive unsplit and unexpanded, one per line.
  CommandSystemPower echo({"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "c;d",
                           "$(false)", "*"});
  echo.powerOff();
  EXPECT_EQ(readAll(out), "a b\nc;d\n$(false)\n*\n");

  EXPECT_NO_THROW(CommandSystemPower({"/bin/true"}).powerOff());
  EXPECT_THROW(CommandSystemPower({"/bin/false"}).powerOff(), ESystemPowerError);
  EXPECT_THROW(CommandSystemPower({dir.path() + "/missing"}).powerOff(), ESystemPowerError);
  // The shell kills itself, so it ends by a signal without an exit code; that must count as
  // failure too.
  EXPECT_THROW(CommandSystemPower({"/bin/sh", "-c", "kill -9 $$"}).powerOff(), ESystemPowerError);
  // An empty vector is refused by the constructor, before any request.
  EXPECT_THROW(CommandSystemPower({}), ESystemPowerError);
}

TEST(FakeSystemPower, CountsAndFailsOnRequest) {
  FakeSystemPower fake;
  SystemPower& power = fake;
  power.powerOff();
  EXPECT_EQ(fake.requests(), 1);
  fake.failWith("refused");
  EXPECT_THROW(power.powerOff(), ESystemPowerError);
  EXPECT_EQ(fake.requests(), 2);
}

}  // namespace
