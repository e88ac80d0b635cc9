#include "platform/gpu_info.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

void add_card(const test::TempDir& root, const std::string& card, const std::string& vendor,
              const std::string& device, bool boot_vga, std::optional<std::string> vram = std::nullopt) {
  test::write_text(root / (card + "/device/vendor"), vendor + "\n");
  test::write_text(root / (card + "/device/device"), device + "\n");
  test::write_text(root / (card + "/device/boot_vga"), boot_vga ? "1\n" : "0\n");
  if (vram) test::write_text(root / (card + "/device/mem_info_vram_total"), *vram + "\n");
}

std::vector<std::string> roles(const GpuReport& r) {
  std::vector<std::string> out;
  for (const auto& g : r.gpus) out.push_back(g.role);
  return out;
}

TEST(GpuInfo, RolesFromFakeSysfsTrees) {
  {
    test::TempDir none;
    auto r = detect_gpus(none.path());
    EXPECT_TRUE(r.gpus.empty());
    EXPECT_EQ(r.note, "Graphics cards couldn't be detected.");
  }
  {
    test::TempDir one;
    add_card(one, "card0", "0x8086", "0x9a49", true);
    test::write_text(one / "card0-eDP-1/status", "connected\n");
    auto r = detect_gpus(one.path());
    EXPECT_EQ(roles(r), (std::vector<std::string>{"only"}));
    EXPECT_EQ(r.gpus[0].vendor, "Intel");
    EXPECT_FALSE(r.can_choose);
    EXPECT_EQ(r.note, "This PC has one graphics card, so Minecraft always uses it.");
  }
  {
    test::TempDir hybrid;
    add_card(hybrid, "card0", "0x1022", "0x1638", true);
    add_card(hybrid, "card1", "0x10de", "0x2520", false, std::to_string(8ull * 1024 * 1024 * 1024 - 1));
    auto r = detect_gpus(hybrid.path());
    EXPECT_EQ(roles(r), (std::vector<std::string>{"high_performance", "power_saving"}));
    EXPECT_EQ(r.gpus[0].vendor, "NVIDIA");
    EXPECT_EQ(r.gpus[0].dedicated_memory_mb, 8191u);
    EXPECT_EQ(r.gpus[1].vendor, "AMD");
    EXPECT_TRUE(r.can_choose);
    EXPECT_FALSE(r.note);
    EXPECT_EQ(to_json(r)["note"], nullptr);
    EXPECT_EQ(gpu_environment("high_performance", r).at("__NV_PRIME_RENDER_OFFLOAD"), "1");
    EXPECT_EQ(gpu_environment("power_saving", r).at("DRI_PRIME"), "0");
    EXPECT_TRUE(gpu_environment("auto", r).empty());
  }
  {
    test::TempDir two_plain;
    add_card(two_plain, "card0", "0x1234", "0x0001", false);
    add_card(two_plain, "card1", "0x1002", "0x73bf", false);
    auto r = detect_gpus(two_plain.path());
    EXPECT_EQ(roles(r), (std::vector<std::string>{"other", "other"}));
    EXPECT_FALSE(r.gpus[0].vendor);
    EXPECT_FALSE(r.can_choose);
    EXPECT_TRUE(gpu_environment("high_performance", r).empty());
  }
}

}  // namespace
}  // namespace tolvar
