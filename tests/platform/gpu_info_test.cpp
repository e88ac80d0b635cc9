/*
 * Lays out fake sysfs trees of graphics cards and checks what detection makes of them: the
 * ranking, the roles, the memory, the environment for the game, the notes and the JSON. write_tree
 * turns Card rows into files, detect_gpus reads that folder, and seen cuts the report down to the
 * parts the main table compares. The report then goes into gpu_environment or to_json. Trees live
 * in temporary folders, so results do not depend on the cards of the machine running the tests.
 */
#include "platform/gpu_info.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// One adapter as write_tree lays it out. A field left at its default produces no file, which is
// how the tables cover drivers that don't report that value.
struct Card {
  const char* vendor;
  const char* device;
  bool boot_vga;
  std::optional<std::uint64_t> vram_bytes = std::nullopt;  // amdgpu's mem_info_vram_total
  std::optional<std::uint64_t> bar_bytes = std::nullopt;   // largest prefetchable PCI region
  const char* slot = nullptr;                              // PCI_SLOT_NAME in uevent
};

// Cards are numbered by their place in the list, so the first becomes card0.
void write_tree(const test::TempDir& root, const std::vector<Card>& cards) {
  int index = 0;
  for (const auto& c : cards) {
    const std::string card = "card" + std::to_string(index++);
    test::write_text(root / (card + "/device/vendor"), std::string(c.vendor) + "\n");
    test::write_text(root / (card + "/device/device"), std::string(c.device) + "\n");
    test::write_text(root / (card + "/device/boot_vga"), c.boot_vga ? "1\n" : "0\n");
    if (c.vram_bytes)
      test::write_text(root / (card + "/device/mem_info_vram_total"), std::to_string(*c.vram_bytes) + "\n");
    if (c.bar_bytes) {
      char line[128];
      // A line holds start, end and flags, and the end is inclusive, hence the -1: 256 MiB gives
      // 0xf0000000 to 0xffffffff. It is put between a 16 MiB region with other flags and an
      // all-zero line, so the reader has to pick the right one of three.
      std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", 0xf0000000ull,
                    static_cast<unsigned long long>(0xf0000000ull + *c.bar_bytes - 1), 0x0014220cull);
      test::write_text(root / (card + "/device/resource"),
                       std::string("0x00000000de000000 0x00000000deffffff 0x0000000000040200\n") + line +
                           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    }
    if (c.slot)
      test::write_text(root / (card + "/device/uevent"),
                       std::string("DRIVER=x\nPCI_SLOT_NAME=") + c.slot + "\n");
    // A connector folder such as card0-HDMI-A-1 also starts with "card" but has no device folder,
    // so it must not be counted as another adapter.
    test::write_text(root / (card + "-HDMI-A-1/status"), "connected\n");
  }
}

struct Seen {
  std::string vendor;  // "" for none
  std::string role;
  std::optional<std::uint64_t> memory_mb;
};

// Keeps the report's order, so comparing the result also checks the ranking and not just the set
// of adapters.
std::vector<Seen> seen(const GpuReport& r) {
  std::vector<Seen> out;
  for (const auto& g : r.gpus) out.push_back({g.vendor.value_or(""), g.role, g.dedicated_memory_mb});
  return out;
}

bool operator==(const Seen& a, const Seen& b) {
  return a.vendor == b.vendor && a.role == b.role && a.memory_mb == b.memory_mb;
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. "null" keeps
// unknown memory apart from a real 0.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.vendor << ", " << s.role << ", " << (s.memory_mb ? std::to_string(*s.memory_mb) : "null")
      << "}";
}

constexpr std::uint64_t kGiB = 1ull << 30;

// Roles follow what each adapter is, whatever drives the display; the environment sends the game to the
// chosen adapter and never to the other one.
TEST(GpuInfo, RolesMemoryAndEnvironmentOverFakeSysfsTrees) {
  using Env = std::map<std::string, std::string>;
  // Expected where the chosen NVIDIA card is not the one driving the display. When it does drive
  // the display, DRI_PRIME=0 is enough.
  const Env nvidia_offload{{"__NV_PRIME_RENDER_OFFLOAD", "1"},
                           {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
                           {"__VK_LAYER_NV_optimus", "NVIDIA_only"}};
  struct Case {
    const char* name;
    std::vector<Card> cards;
    std::vector<Seen> expected;
    bool can_choose;
    Env high;   // environment for "high_performance"
    Env power;  // environment for "power_saving"
  };
  // The adapter with boot_vga set is addressed as DRI_PRIME "0". Another non-NVIDIA one is
  // addressed by its slot with ':' and '.' turned into '_', so 0000:03:00.0 becomes
  // pci-0000_03_00_0, or by "1" when no slot is known. Memory comes from vram_bytes or else from
  // the PCI region, in MiB: 8 * kGiB is 8192. Without either file it stays empty.
  const std::vector<Case> cases = {
      {"laptop: integrated drives the display, NVIDIA card beside it",
       {{"0x8086", "0x9a49", true, std::nullopt, 256ull << 20},
        {"0x10de", "0x2520", false, std::nullopt, 8 * kGiB}},
       {{"NVIDIA", "high_performance", 8192}, {"Intel", "power_saving", 256}},
       true,
       nvidia_offload,
       {{"DRI_PRIME", "0"}}},
      {"desktop: discrete AMD card drives the display, Intel graphics enabled",
       {{"0x8086", "0x4680", false, std::nullopt, std::nullopt, "0000:00:02.0"},
        {"0x1002", "0x73bf", true, 16 * kGiB, std::nullopt, "0000:03:00.0"}},
       {{"AMD", "high_performance", 16384}, {"Intel", "power_saving", std::nullopt}},
       true,
       {{"DRI_PRIME", "0"}},
       {{"DRI_PRIME", "pci-0000_00_02_0"}}},
      {"desktop: NVIDIA drives the display, Intel graphics enabled",
       {{"0x8086", "0x4680", false}, {"0x10de", "0x2684", true, std::nullopt, 32 * kGiB}},
       {{"NVIDIA", "high_performance", 32768}, {"Intel", "power_saving", std::nullopt}},
       true,
       {{"DRI_PRIME", "0"}},
       {{"DRI_PRIME", "1"}}},
      {"AMD laptop: the APU reports its carve-out as VRAM",
       {{"0x1002", "0x1638", true, 512ull << 20},
        {"0x1002", "0x73df", false, 12 * kGiB, std::nullopt, "0000:03:00.0"}},
       {{"AMD", "high_performance", 12288}, {"AMD", "power_saving", 512}},
       true,
       {{"DRI_PRIME", "pci-0000_03_00_0"}},
       {{"DRI_PRIME", "0"}}},
      {"two discrete cards: more memory is the performance one",
       {{"0x10de", "0x1c82", true, std::nullopt, 4 * kGiB},
        {"0x10de", "0x2684", false, std::nullopt, 24 * kGiB}},
       {{"NVIDIA", "high_performance", 24576}, {"NVIDIA", "power_saving", 4096}},
       true,
       nvidia_offload,
       {{"DRI_PRIME", "0"}}},
      {"two equal cards: nothing to switch",
       {{"0x10de", "0x2684", true, std::nullopt, 24 * kGiB},
        {"0x10de", "0x2684", false, std::nullopt, 24 * kGiB}},
       {{"NVIDIA", "other", 24576}, {"NVIDIA", "other", 24576}},
       false,
       {},
       {}},
      {"one integrated adapter",
       {{"0x8086", "0x9a49", true}},
       {{"Intel", "only", std::nullopt}},
       false,
       {},
       {}},
      {"virtual machine: the emulated adapter is left out",
       {{"0x1234", "0x1111", true}, {"0x1002", "0x73bf", false, 16 * kGiB}},
       {{"AMD", "only", 16384}},
       false,
       {},
       {}},
      {"nothing", {}, {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row, as files left from a longer list of cards would show up as
    // extra adapters in the next one.
    test::TempDir root;
    write_tree(root, c.cards);
    const auto r = detect_gpus(root.path());
    EXPECT_EQ(seen(r), c.expected) << c.name;
    EXPECT_EQ(r.can_choose, c.can_choose) << c.name;
    // The note explains why there is nothing to choose, so it must be present exactly when
    // can_choose is false.
    EXPECT_EQ(r.note.has_value(), !c.can_choose) << c.name;
    EXPECT_EQ(gpu_environment("high_performance", r), c.high) << c.name;
    EXPECT_EQ(gpu_environment("power_saving", r), c.power) << c.name;
    // "auto" leaves the decision to the system, so it adds no variables even when there are two
    // adapters to choose from.
    EXPECT_TRUE(gpu_environment("auto", r).empty()) << c.name;
  }
}

TEST(GpuInfo, NotesAndJson) {
  test::TempDir none;
  // An empty tree is not an error: the report comes back with a note and no exception.
  EXPECT_EQ(detect_gpus(none.path()).note, "Graphics cards couldn't be detected.");
  test::TempDir one;
  write_tree(one, {{"0x8086", "0x9a49", true}});
  EXPECT_EQ(detect_gpus(one.path()).note, "This PC has one graphics card, so Minecraft always uses it.");
  test::TempDir same;
  // Same device id and no memory files, so nothing sets one card above the other.
  write_tree(same, {{"0x10de", "0x2684", true}, {"0x10de", "0x2684", false}});
  EXPECT_EQ(detect_gpus(same.path()).note,
            "Linux ranks the same graphics card first for both performance and power saving, so there's "
            "nothing to switch.");
  test::TempDir hybrid;
  write_tree(hybrid, {{"0x8086", "0x9a49", true}, {"0x10de", "0x2520", false, std::nullopt, 8 * kGiB}});
  const auto json = to_json(detect_gpus(hybrid.path()));
  EXPECT_EQ(json["note"], nullptr);
  EXPECT_EQ(json["gpus"][0]["dedicated_memory_mb"], 8192);
  // The Intel card has no memory file here, and the unknown size must appear as null, not as 0.
  EXPECT_EQ(json["gpus"][1]["dedicated_memory_mb"], nullptr);
  std::vector<std::string> keys;
  for (auto it = json["gpus"][0].begin(); it != json["gpus"][0].end(); ++it) keys.push_back(it.key());
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "vendor", "dedicated_memory_mb", "role"}));
}

TEST(GpuInfo, DisplayAdapterKeysAndNames) {
  test::TempDir root;
  write_tree(root, {{"0x8086", "0x9a49", true}, {"0x1234", "0x1111", false}});
  // A two-digit number shows that the whole of "card10" is taken as the key. card2 gets no device
  // folder and is therefore left out.
  test::write_text(root / "card10/device/vendor", "0x10de\n");
  test::write_text(root / "card10/device/device", "0x2684\n");
  test::write_text(root / "card2/status", "a virtual output without a PCI device\n");
  // The emulated adapter, card1, is listed here although detect_gpus leaves that vendor out of its
  // report.
  EXPECT_EQ(list_display_adapter_keys(root.path()), (std::vector<std::string>{"card0", "card1", "card10"}));
  const auto names = list_display_adapter_names(root.path());
  EXPECT_EQ(names.size(), 3u);
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  test::TempDir empty;
  EXPECT_TRUE(list_display_adapter_names(empty / "missing").empty());
}

TEST(GpuInfo, PrimaryNameSkipsSoftwareRenderers) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> expected;
  };
  // The first name that is not a software or virtual renderer wins, whatever its vendor. If all
  // are such renderers, the first one is returned: "softpipe" is expected before "LLVMPIPE", which
  // also shows that case is ignored, because an unrecognised "LLVMPIPE" would have been picked.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"llvmpipe (LLVM 15.0.6, 256 bits)", "Intel UHD Graphics 620"}, "Intel UHD Graphics 620"},
      {{"Microsoft Basic Render Driver", "Virtio GPU", "NVIDIA GeForce RTX 3060"}, "NVIDIA GeForce RTX 3060"},
      {{"softpipe", "LLVMPIPE"}, "softpipe"},
      {{"AMD Radeon RX 6600", "NVIDIA GeForce RTX 3060"}, "AMD Radeon RX 6600"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_primary_gpu_name(c.names), c.expected) << c.names.size();

  test::TempDir root;
  write_tree(root, {{"0x8086", "0x9a49", true}, {"0x10de", "0x2684", false}});
  auto name = primary_gpu_name(root.path());
  ASSERT_TRUE(name);
  // The primary name has to agree with the top of the ranked report, not simply with the first
  // card in the folder.
  EXPECT_EQ(*name, detect_gpus(root.path()).gpus.front().name);
  EXPECT_FALSE(primary_gpu_name(root / "missing"));
}

}  // namespace
}  // namespace tolvar
