// KESTOVA.CFG: the host settings read and written back, and what is refused.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_fixture.h"
#include "run/host_config.h"

namespace kv {
namespace {

TEST(HostConfigTest, SettingsAreReadAndWrittenBack) {
  HostConfig c;
  // Lines starting with ; or # and blank lines are skipped. Setting names match in any case, and
  // surrounding blanks and a CR before the newline are dropped.
  ASSERT_TRUE(ParseHostConfig("; comment\n"
                              "# another\n"
                              "\n"
                              "  bsoenabled   yes  \r\n"
                              "BsoOutbound /var/spool/ftn/outb/\n"
                              "BsoDefaultZone 2\n"
                              "BsoZoneOutbound 1 /var/spool/ftn/zone1\n"
                              "BsoZoneOutbound 21 /srv/fsx/out\n",
                              &c)
                  .ok());
  EXPECT_TRUE(c.bso.enabled);
  // The trailing slash of the given outbound is cut.
  EXPECT_EQ(c.bso.outbound, "/var/spool/ftn/outb");
  EXPECT_EQ(c.bso.default_zone, 2);
  // A map, so zones come back in ascending order whatever order they were given in.
  EXPECT_EQ(c.bso.zone_outbounds,
            (std::map<int, std::string>{{1, "/var/spool/ftn/zone1"}, {21, "/srv/fsx/out"}}));
  const std::string text = FormatHostConfig(c);
  // The text holds a fixed first comment, Yes for enabled and zones ascending, and it has to parse
  // back to an equal config.
  EXPECT_EQ(text,
            "; Host settings of this Kestova system. Written by kestova-setup.\n"
            "BsoEnabled Yes\n"
            "BsoOutbound /var/spool/ftn/outb\n"
            "BsoDefaultZone 2\n"
            "BsoZoneOutbound 1 /var/spool/ftn/zone1\n"
            "BsoZoneOutbound 21 /srv/fsx/out\n");
  HostConfig back;
  ASSERT_TRUE(ParseHostConfig(text, &back).ok());
  EXPECT_EQ(back, c);

  // Nothing set: stored messages, as without the file.
  ASSERT_TRUE(ParseHostConfig("", &back).ok());
  EXPECT_EQ(back, HostConfig());
  ASSERT_TRUE(ParseHostConfig(FormatHostConfig(HostConfig()), &back).ok());
  EXPECT_EQ(back, HostConfig());
}

TEST(HostConfigTest, BadLinesAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"BsoEnabled Maybe\n", "line 1"},
      {"BsoOutbound relative/outb\n", "absolute directory"},
      {"BsoOutbound /srv/my outbound\n", "without blanks"},
      {"BsoOutbound /srv/out\tb\n", "without blanks"},
      {"; c\nBsoDefaultZone 0\n", "line 2"},
      {"BsoDefaultZone 32768\n", "zone 1 to 32767"},
      {"BsoDefaultZone 2x\n", "zone 1 to 32767"},
      {"BsoZoneOutbound 1\n", "directory"},
      {"BsoZoneOutbound one /srv/o\n", "zone 1 to 32767"},
      {"BsoZoneOutbound 1 /a\nBsoZoneOutbound 1 /b\n", "given twice"},
      {"Outbound /srv/out\n", "unknown setting"},
      {"BsoEnabled Yes\n", "needs a BsoOutbound"},
  };
  // Each text must fail with a message naming its line or the rule it broke. BsoEnabled Yes on its
  // own fails only because no BsoOutbound follows, so that check spans the whole file.
  for (const auto& c : cases) {
    HostConfig out;
    out.bso.default_zone = 9;
    Status s = ParseHostConfig(c.text, &out);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.message().find(c.says), std::string::npos) << c.text << ": " << s.message();
    EXPECT_EQ(out.bso.default_zone, 9) << "nothing half-read is handed back";
  }
}

class HostConfigFileTest : public testing::TempDirTest {};

TEST_F(HostConfigFileTest, AMissingFileIsTheDefault) {
  HostConfig c;
  c.bso.enabled = true;
  // The missing file also resets the preset enabled flag, since the whole config becomes the
  // default.
  ASSERT_TRUE(LoadHostConfig(Env::Default(), P("KESTOVA.CFG"), &c).ok());
  EXPECT_EQ(c, HostConfig());
  Touch("KESTOVA.CFG", "BsoEnabled Yes\nBsoOutbound /srv/outb\n");
  ASSERT_TRUE(LoadHostConfig(Env::Default(), P("KESTOVA.CFG"), &c).ok());
  EXPECT_TRUE(c.bso.enabled);
  Mkdir("DIR.CFG");
  // A directory in the file's place is an error, not a missing file.
  EXPECT_FALSE(LoadHostConfig(Env::Default(), P("DIR.CFG"), &c).ok());
}

}  // namespace
}  // namespace kv
