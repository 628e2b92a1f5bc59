#include "config/config_toml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo::config {
namespace {

TEST(EncodeConfigToml, ApplianceExampleLayout) {
  Config c;
  c.defaults.target = "appliance";
  c.hasTargetTable = true;
  c.targets["appliance"] = ConfigTarget{"http://10.0.0.5:8080"};
  EXPECT_EQ(encodeConfigToml(c),
            "[default]\n"
            "  target = \"appliance\"\n"
            "\n"
            "[auth]\n"
            "  cert = \"\"\n"
            "  key = \"\"\n"
            "  ca = \"\"\n"
            "  api_key = \"\"\n"
            "\n"
            "[targets]\n"
            "  [targets.appliance]\n"
            "    address = \"http://10.0.0.5:8080\"\n");
}

TEST(EncodeConfigToml, EveryFieldAndTargetsInByteOrderWithQuotedNames) {
  Config c;
  c.defaults = {"edge", "pro"};
  c.auth = {"/c.pem", "/k.pem", "/ca.pem", "tk_1"};
  c.hasTargetTable = true;
  c.targets["lab"] = ConfigTarget{"10.1.2.3:50051"};
  c.targets["Zeta_1-b"] = ConfigTarget{"z:1"};
  c.targets["my lab"] = ConfigTarget{"m:2"};
  c.targets["café"] = ConfigTarget{"c:3"};
  c.targets["a.b"] = ConfigTarget{""};
  EXPECT_EQ(encodeConfigToml(c),
            "[default]\n"
            "  target = \"edge\"\n"
            "  model = \"pro\"\n"
            "\n"
            "[auth]\n"
            "  cert = \"/c.pem\"\n"
            "  key = \"/k.pem\"\n"
            "  ca = \"/ca.pem\"\n"
            "  api_key = \"tk_1\"\n"
            "\n"
            "[targets]\n"
            "  [targets.Zeta_1-b]\n"
            "    address = \"z:1\"\n"
            "  [targets.\"a.b\"]\n"
            "    address = \"\"\n"
            "  [targets.\"café\"]\n"
            "    address = \"c:3\"\n"
            "  [targets.lab]\n"
            "    address = \"10.1.2.3:50051\"\n"
            "  [targets.\"my lab\"]\n"
            "    address = \"m:2\"\n");
}

TEST(EncodeConfigToml, NoTargetTableWhenTheRecordHasNone) {
  Config c;
  c.defaults.model = "pro";
  EXPECT_EQ(encodeConfigToml(c),
            "[default]\n"
            "  target = \"\"\n"
            "  model = \"pro\"\n"
            "\n"
            "[auth]\n"
            "  cert = \"\"\n"
            "  key = \"\"\n"
            "  ca = \"\"\n"
            "  api_key = \"\"\n");
  c.hasTargetTable = true;
  EXPECT_TRUE(encodeConfigToml(c).ends_with("  api_key = \"\"\n\n[targets]\n"));
}

TEST(EncodeConfigToml, BasicStringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\keys\a)", R"("C:\\keys\\a")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\u0000\u0001\u001B\u001F\u007F")"},
      {"naïve ✓ \xF0\x9F\x94\x91", "\"naïve ✓ \xF0\x9F\x94\x91\""},
      {"'single' #hash", "\"'single' #hash\""},
  };
  for (const auto& [value, want] : cases) {
    Config c;
    c.auth.apiKey = value;
    std::string text = encodeConfigToml(c);
    EXPECT_NE(text.find("  api_key = " + want + "\n"), std::string::npos) << text;
  }
}

TEST(EncodeConfigToml, DecodingTheEncodingGivesTheRecordBack) {
  Config c;
  c.defaults = {"[::1]:50051", "ultra"};
  c.auth = {"~/.tamlo/client.crt", "k\\\"", "\t", std::string("x\x01y\x7fz\n", 7)};
  c.hasTargetTable = true;
  c.targets["q\"uote"] = ConfigTarget{"http://box:8080/"};
  c.targets[""] = ConfigTarget{"e:1"};
  c.targets["plain"] = ConfigTarget{""};

  Config back;
  Status s = decodeConfigToml(encodeConfigToml(c), back);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(back.defaults.target, c.defaults.target);
  EXPECT_EQ(back.defaults.model, c.defaults.model);
  EXPECT_EQ(back.auth.cert, c.auth.cert);
  EXPECT_EQ(back.auth.key, c.auth.key);
  EXPECT_EQ(back.auth.ca, c.auth.ca);
  EXPECT_EQ(back.auth.apiKey, c.auth.apiKey);
  EXPECT_TRUE(back.hasTargetTable);
  ASSERT_EQ(back.targets.size(), 3u);
  for (const auto& [name, target] : c.targets) {
    ASSERT_TRUE(back.targets.contains(name)) << name;
    EXPECT_EQ(back.targets.at(name).address, target.address) << name;
  }
}

TEST(DecodeConfigToml, LeavesTheRecordUntouchedOnError) {
  Config c;
  c.defaults.model = "turbo";
  Status s = decodeConfigToml("[default]\nmodel = \"pro\"\n[targets.x]\naddress = \"a:1\"\n[auth]\nkey = 1\n", c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(c.defaults.model, "turbo");
  EXPECT_TRUE(c.targets.empty());
  EXPECT_FALSE(c.hasTargetTable);
}

}  // namespace
}  // namespace tamlo::config
