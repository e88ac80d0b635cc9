/*
 * Finds the graphics adapters listed in sysfs, names them through libpci, ranks them and turns a
 * chosen rank into environment variables. list_display_adapter_keys finds the card folders, and
 * both the name listing and detect_gpus start from its result. detect_gpus sorts its findings
 * twice, and the leader of each order decides the role strings. gpu_environment works from a
 * finished report and reads no sysfs itself. A sysfs value that cannot be read becomes an empty
 * optional, which callers skip or replace with a default.
 */
#include "platform/gpu_info.hpp"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "util/log.hpp"

extern "C" {
#include <pci/pci.h>
}

#include "util/log.hpp"

namespace tolvar {
namespace {

std::optional<std::string> read_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint64_t> read_number(const std::filesystem::path& path) {
  auto text = read_line(path);
  if (!text) return std::nullopt;
  try {
    // Base 0 lets the prefix choose the base, so "0x10de" gives 4318 and "256" gives 256. Text
    // without digits or a number beyond 64 bits throws, and the catch turns that into nullopt.
    return std::stoull(*text, nullptr, 0);
  } catch (const std::exception& e) {
    log::debug("gpu", "not a number in " + path.string() + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> vendor_name(std::uint16_t id) {
  switch (id) {
    case 0x10DE:
      return "NVIDIA";
    case 0x1002:
    case 0x1022:
      return "AMD";
    case 0x8086:
      return "Intel";
    case 0x5143:
      return "Qualcomm";
    case 0x106B:
      return "Apple";
    default:
      return std::nullopt;
  }
}

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void quiet(char*, ...) {}

// libpci's error handler must not return: it jumps back to the lookup, which then answers no name.
thread_local std::jmp_buf* pci_escape = nullptr;
// Jumps through the calling thread's own pointer, so lookups on two threads each return to their
// own frame.
__attribute__((noreturn)) void pci_fatal(char*, ...) {
  std::longjmp(*pci_escape, 1);
}

// The device name from the id database, or null (also when libpci reports a fatal error).
const char* lookup_pci_name(pci_access* pacc, char* buffer, int size, int vendor, int device) {
  std::jmp_buf escape;
  pci_escape = &escape;
  // setjmp answers 0 on the direct call and 1 when pci_fatal jumps here. The jump runs no
  // destructors, so this function must hold no object that needs one.
  if (setjmp(escape) != 0) return nullptr;
  return pci_lookup_name(pacc, buffer, size, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, vendor, device);
}

// Looks the PCI ids up in the system's id database; the numbers when it has no name.
std::string pci_device_name(std::uint16_t vendor, std::uint16_t device) {
  char buffer[512] = {0};
  pci_access* pacc = pci_alloc();
  if (pacc) {
    pacc->error = pci_fatal;
    pacc->warning = quiet;
    pacc->debug = quiet;
    const char* name =
        lookup_pci_name(pacc, buffer, sizeof buffer, static_cast<int>(vendor), static_cast<int>(device));
    // The name is copied while the buffer and the access handle still exist; null becomes empty
    // text and leads to the fallback below.
    std::string out = name ? name : "";
    pci_cleanup(pacc);
    if (!out.empty()) return trim(out);
  }
  // Two ids of four hex digits and the colon make nine characters, well within 32 bytes: 0x1002
  // and 0x73bf give "Graphics adapter 1002:73bf".
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, device);
  return std::string("Graphics adapter ") + ids;
}

// Emulated display adapters of virtual machines (QEMU/Bochs, virtio, QXL, VMware, VirtualBox): never offered.
bool is_virtual_adapter(std::uint16_t vendor) {
  switch (vendor) {
    case 0x1234:
    case 0x1af4:
    case 0x1b36:
    case 0x15ad:
    case 0x80ee:
      return true;
    default:
      return false;
  }
}

// 0 integrated, 1 unknown, 2 discrete.
int adapter_kind(std::uint16_t vendor, std::uint16_t device, std::optional<std::uint64_t> vram_bytes) {
  switch (vendor) {
    case 0x10DE:
      return 2;
    case 0x8086:
      // Intel's discrete cards (DG1, Arc A-series, Arc B-series); every other Intel adapter is integrated.
      return (device >= 0x4905 && device <= 0x4909) || (device >= 0x5690 && device <= 0x56FF) ||
                     (device >= 0xE200 && device <= 0xE2FF)
                 ? 2
                 : 0;
    case 0x1002:
    case 0x1022:
      // amdgpu reports the carve-out of an APU as its VRAM; real cards have 2 GiB or more.
      if (!vram_bytes) return 1;
      // detect_gpus passes the driver's own total here, not the memory window it may use for the
      // reported size. 2ull << 30 is 2147483648 bytes, so a 512 MiB carve-out gives 0 and exactly
      // 2 GiB gives 2.
      return *vram_bytes >= (2ull << 30) ? 2 : 0;
    default:
      return 1;
  }
}

// "0000:01:00.0" from the device's uevent, when it names one.
std::optional<std::string> pci_slot_name(const std::filesystem::path& device) {
  std::ifstream in(device / "uevent");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PCI_SLOT_NAME=", 0) == 0) return line.substr(14);
  }
  return std::nullopt;
}

// The size of the largest prefetchable memory region the PCI device exposes (its video memory window).
std::optional<std::uint64_t> largest_prefetchable_bar(const std::filesystem::path& device) {
  std::ifstream in(device / "resource");
  std::optional<std::uint64_t> best;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string start_text, end_text, flags_text;
    if (!(fields >> start_text >> end_text >> flags_text)) continue;
    try {
      const auto start = std::stoull(start_text, nullptr, 16);
      const auto end = std::stoull(end_text, nullptr, 16);
      const auto flags = std::stoull(flags_text, nullptr, 16);
      constexpr std::uint64_t kMem = 0x200, kPrefetch = 0x2000;
      // Unused entries are all zeros and drop out by end <= start, which also keeps the
      // subtraction below from wrapping. Both flag bits must be set, so I/O ports and
      // non-prefetchable windows are passed over.
      if (end <= start || (flags & kMem) == 0 || (flags & kPrefetch) == 0) continue;
      // The end address is inclusive, hence the + 1: 0xe0000000 to 0xefffffff is 0x10000000 bytes,
      // which detect_gpus reports as 256.
      const auto size = end - start + 1;
      if (!best || size > *best) best = size;
    } catch (const std::exception& e) {
      log::debug("gpu", "unreadable PCI resource line in " + device.string() + ": " + e.what());
    }
  }
  return best;
}

}  // namespace

std::vector<std::string> list_display_adapter_keys(const std::filesystem::path& sysfs_drm) {
  std::vector<std::pair<int, std::string>> cards;
  static const std::regex card_name("card([0-9]+)");
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty range instead of an exception,
  // so the answer is an empty list and a debug message.
  for (const auto& entry : std::filesystem::directory_iterator(sysfs_drm, ec)) {
    std::smatch m;
    const auto name = entry.path().filename().string();
    if (!std::regex_match(name, m, card_name)) continue;             // connectors are "card0-HDMI-A-1"
    if (!read_number(entry.path() / "device" / "vendor")) continue;  // outputs without a PCI device
    cards.emplace_back(std::stoi(m[1]), name);
  }
  if (ec) log::debug("gpu", "graphics adapters unreadable: " + sysfs_drm.string() + ": " + ec.message());
  // The number comes first in each pair, so card2 sorts before card10, which sorting by name would
  // reverse.
  std::sort(cards.begin(), cards.end());
  std::vector<std::string> keys;
  for (auto& card : cards) keys.push_back(std::move(card.second));
  return keys;
}

std::vector<std::string> list_display_adapter_names(const std::filesystem::path& sysfs_drm) {
  std::vector<std::string> names;
  for (const auto& key : list_display_adapter_keys(sysfs_drm)) {
    const auto device = sysfs_drm / key / "device";
    auto vendor = read_number(device / "vendor");
    auto device_id = read_number(device / "device");
    // An adapter without both ids is dropped, so positions in this list need not match those in
    // the key list.
    if (!vendor || !device_id) continue;
    auto name = pci_device_name(static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device_id));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

GpuReport detect_gpus(const std::filesystem::path& sysfs_drm) {
  GpuReport report;
  struct Ranked {
    GpuInfo gpu;
    int kind;  // 0 integrated, 1 unknown, 2 discrete
    std::uint64_t memory;
    // Place in card order. It identifies an entry after sorting, when two equal cards could not be
    // told apart by name or memory.
    std::size_t index;
  };
  std::vector<Ranked> found;
  for (const auto& key : list_display_adapter_keys(sysfs_drm)) {
    const auto device = sysfs_drm / key / "device";
    auto vendor = read_number(device / "vendor");
    auto device_id = read_number(device / "device");
    if (!vendor || !device_id) continue;
    const auto vendor_id = static_cast<std::uint16_t>(*vendor);
    const auto id = static_cast<std::uint16_t>(*device_id);
    if (is_virtual_adapter(vendor_id)) continue;
    GpuInfo gpu;
    gpu.vendor_id = vendor_id;
    gpu.vendor = vendor_name(vendor_id);
    gpu.name = pci_device_name(vendor_id, id);
    gpu.boot_vga = read_number(device / "boot_vga").value_or(0) == 1;
    gpu.pci_slot = pci_slot_name(device);
    auto vram = read_number(device / "mem_info_vram_total");
    // The driver's total wins; the memory window is a substitute and can be smaller than the real
    // memory. Both are in bytes, and >> 20 makes MiB, so 8589934592 becomes 8192. With neither,
    // the field stays empty.
    if (vram) {
      gpu.dedicated_memory_mb = *vram >> 20;
    } else if (auto bar = largest_prefetchable_bar(device)) {
      gpu.dedicated_memory_mb = *bar >> 20;
    }
    const int kind = adapter_kind(vendor_id, id, vram);
    // Read before gpu is moved away below. An unknown size counts as 0, which puts the adapter
    // last of its kind for performance and first for power saving.
    const std::uint64_t memory = gpu.dedicated_memory_mb.value_or(0);
    found.push_back(Ranked{std::move(gpu), kind, memory, found.size()});
  }

  // The high-performance list: discrete first, then more dedicated memory; the power-saving list: integrated
  // first, then less memory. Which adapter drives the display does not matter.
  std::vector<Ranked> performance = found;
  // Stable sorting keeps card order on ties. The second sort does the same, so two equal cards
  // have the same leader in both lists.
  std::stable_sort(performance.begin(), performance.end(), [](const Ranked& a, const Ranked& b) {
    return a.kind != b.kind ? a.kind > b.kind : a.memory > b.memory;
  });
  std::vector<Ranked> power = found;
  std::stable_sort(power.begin(), power.end(), [](const Ranked& a, const Ranked& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.memory < b.memory;
  });
  for (auto& entry : performance) {
    auto& gpu = entry.gpu;
    // A discrete card with 8192 MB and an integrated one with 512 MB lead one list each and get
    // the two choosable roles. Two equal discrete cards share entry 0 as leader, so both end as
    // "other" and can_choose stays false.
    const bool perf_first = entry.index == performance.front().index;
    const bool power_first = entry.index == power.front().index;
    // Tested first, because a lone adapter leads both lists and would otherwise become "other".
    if (performance.size() == 1) {
      gpu.role = "only";
    } else if (perf_first && power_first) {
      gpu.role = "other";
    } else if (perf_first) {
      gpu.role = "high_performance";
    } else if (power_first) {
      gpu.role = "power_saving";
    } else {
      gpu.role = "other";
    }
    // The report is in performance order, and primary_gpu_name depends on that to consider the
    // top-ranked adapter first. Moving gpu out leaves the index readable for the next rounds.
    report.gpus.push_back(std::move(gpu));
  }
  const bool high = std::any_of(report.gpus.begin(), report.gpus.end(),
                                [](const GpuInfo& g) { return g.role == "high_performance"; });
  const bool low = std::any_of(report.gpus.begin(), report.gpus.end(),
                               [](const GpuInfo& g) { return g.role == "power_saving"; });
  report.can_choose = high && low;
  if (!report.can_choose) {
    if (report.gpus.empty())
      report.note = "Graphics cards couldn't be detected.";
    else if (report.gpus.size() == 1)
      report.note = "This PC has one graphics card, so Minecraft always uses it.";
    else
      report.note =
          "Linux ranks the same graphics card first for both performance and power saving, so there's "
          "nothing to switch.";
  }
  return report;
}

std::optional<std::string> pick_primary_gpu_name(const std::vector<std::string>& names) {
  auto software = [](const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"llvmpipe", "softpipe", "virtio"})
      if (lower.find(word) != std::string::npos) return true;
    // This test uses the name as given, so "Basic" counts only in this spelling, unlike the three
    // words above.
    return name.find("Basic") != std::string::npos;
  };
  for (const auto& name : names)
    if (!software(name)) return name;
  if (!names.empty()) return names.front();
  return std::nullopt;
}

std::optional<std::string> primary_gpu_name(const std::filesystem::path& sysfs_drm) {
  std::vector<std::string> names;
  for (auto& gpu : detect_gpus(sysfs_drm).gpus)
    if (!trim(gpu.name).empty()) names.push_back(trim(gpu.name));
  return pick_primary_gpu_name(names);
}

Json to_json(const GpuReport& report) {
  Json gpus = Json::array();
  for (const auto& g : report.gpus) {
    Json item = Json::object();
    item["name"] = g.name;
    item["vendor"] = g.vendor ? Json(*g.vendor) : Json(nullptr);
    item["dedicated_memory_mb"] = g.dedicated_memory_mb ? Json(*g.dedicated_memory_mb) : Json(nullptr);
    item["role"] = g.role;
    gpus.push_back(std::move(item));
  }
  Json out = Json::object();
  out["gpus"] = std::move(gpus);
  out["can_choose"] = report.can_choose;
  out["note"] = report.note ? Json(*report.note) : Json(nullptr);
  return out;
}

std::map<std::string, std::string> gpu_environment(const std::string& preference, const GpuReport& report) {
  if (!report.can_choose || preference == "auto") return {};
  // Any text other than "auto" and "high_performance" selects the power-saving adapter; an unknown
  // preference is not an error.
  const auto wanted = preference == "high_performance" ? "high_performance" : "power_saving";
  auto it = std::find_if(report.gpus.begin(), report.gpus.end(),
                         [&](const GpuInfo& g) { return g.role == wanted; });
  if (it == report.gpus.end()) return {};
  // The adapter that drives the display renders by default.
  if (it->boot_vga) return {{"DRI_PRIME", "0"}};
  // Checked after boot_vga, so an NVIDIA adapter that drives the display gets DRI_PRIME=0 and not
  // these three variables. They address NVIDIA's own driver, while DRI_PRIME is read by Mesa.
  if (it->vendor_id == 0x10DE)
    return {{"__NV_PRIME_RENDER_OFFLOAD", "1"},
            {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
            {"__VK_LAYER_NV_optimus", "NVIDIA_only"}};
  // The address is rewritten with underscores, so "0000:01:00.0" becomes "pci-0000_01_00_0". This
  // names one exact adapter, even among three or more.
  if (it->pci_slot) {
    std::string slot = *it->pci_slot;
    std::replace(slot.begin(), slot.end(), ':', '_');
    std::replace(slot.begin(), slot.end(), '.', '_');
    return {{"DRI_PRIME", "pci-" + slot}};
  }
  // Without an address, 1 asks for an adapter other than the default one and cannot say which.
  return {{"DRI_PRIME", "1"}};
}

}  // namespace tolvar
