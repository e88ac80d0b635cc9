#include "platform/gpu_info.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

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

// Looks the PCI ids up in the system's id database; the numbers when it has no name.
std::string pci_device_name(std::uint16_t vendor, std::uint16_t device) {
  char buffer[512] = {0};
  pci_access* pacc = pci_alloc();
  if (pacc) {
    pacc->error = quiet;
    pacc->warning = quiet;
    pacc->debug = quiet;
    const char* name = pci_lookup_name(pacc, buffer, sizeof buffer, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE,
                                       static_cast<int>(vendor), static_cast<int>(device));
    std::string out = name ? name : "";
    pci_cleanup(pacc);
    if (!out.empty()) return trim(out);
  }
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, device);
  return std::string("Graphics adapter ") + ids;
}

}  // namespace

GpuReport detect_gpus(const std::filesystem::path& sysfs_drm) {
  GpuReport report;
  std::vector<std::pair<int, std::filesystem::path>> cards;
  static const std::regex card_name("card([0-9]+)");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysfs_drm, ec)) {
    std::smatch m;
    const auto name = entry.path().filename().string();
    if (std::regex_match(name, m, card_name)) cards.emplace_back(std::stoi(m[1]), entry.path());
  }
  std::sort(cards.begin(), cards.end());
  std::vector<GpuInfo> found;
  for (const auto& [index, path] : cards) {
    const auto device = path / "device";
    auto vendor = read_number(device / "vendor");
    auto device_id = read_number(device / "device");
    if (!vendor || !device_id) continue;  // virtual outputs without a PCI device
    GpuInfo gpu;
    gpu.vendor_id = static_cast<std::uint16_t>(*vendor);
    gpu.vendor = vendor_name(gpu.vendor_id);
    gpu.name = pci_device_name(gpu.vendor_id, static_cast<std::uint16_t>(*device_id));
    if (auto vram = read_number(device / "mem_info_vram_total")) gpu.dedicated_memory_mb = *vram >> 20;
    gpu.boot_vga = read_number(device / "boot_vga").value_or(0) == 1;
    found.push_back(std::move(gpu));
  }

  if (found.size() == 1) {
    found[0].role = "only";
  } else {
    for (auto& g : found) g.role = "other";
    // On hybrid machines the adapter that drives the boot display is the integrated, power-saving one.
    auto boot = std::find_if(found.begin(), found.end(), [](const GpuInfo& g) { return g.boot_vga; });
    auto other = std::find_if(found.begin(), found.end(), [](const GpuInfo& g) { return !g.boot_vga; });
    if (boot != found.end() && other != found.end() && boot->vendor_id != 0) {
      boot->role = "power_saving";
      other->role = "high_performance";
      std::stable_partition(found.begin(), found.end(),
                            [](const GpuInfo& g) { return g.role == "high_performance"; });
    }
  }
  report.gpus = std::move(found);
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
          "Windows ranks the same graphics card first for both performance and power saving, so there's "
          "nothing to switch.";
  }
  return report;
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
  const auto wanted = preference == "high_performance" ? "high_performance" : "power_saving";
  auto it = std::find_if(report.gpus.begin(), report.gpus.end(),
                         [&](const GpuInfo& g) { return g.role == wanted; });
  if (it == report.gpus.end()) return {};
  if (preference == "power_saving") return {{"DRI_PRIME", "0"}};
  if (it->vendor_id == 0x10DE)
    return {{"__NV_PRIME_RENDER_OFFLOAD", "1"},
            {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
            {"__VK_LAYER_NV_optimus", "NVIDIA_only"}};
  return {{"DRI_PRIME", "1"}};
}

}  // namespace tolvar
