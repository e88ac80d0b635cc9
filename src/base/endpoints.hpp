// The base address of every outside service. The product uses the compiled-in defaults; the devhost and
// tests read an endpoints file that points some of them at loopback fakes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar {

struct Endpoints {
  std::string mojang_meta = "https://piston-meta.mojang.com";
  std::string mojang_resources = "https://resources.download.minecraft.net";
  std::string minecraft_services = "https://api.minecraftservices.com";
  std::string session_server = "https://sessionserver.mojang.com";
  std::string mojang_api = "https://api.mojang.com";
  std::string microsoft_login = "https://login.microsoftonline.com";
  std::string xbox_user_auth = "https://user.auth.xboxlive.com";
  std::string xbox_xsts = "https://xsts.auth.xboxlive.com";
  std::string modrinth = "https://api.modrinth.com";
  std::string modrinth_cdn = "https://cdn.modrinth.com";
  std::string curseforge = "https://api.curseforge.com";
  std::string fabric_meta = "https://meta.fabricmc.net";
  std::string quilt_meta = "https://meta.quiltmc.org";
  std::string forge_files = "https://files.minecraftforge.net";
  std::string forge_maven = "https://maven.minecraftforge.net";
  std::string neoforge_maven = "https://maven.neoforged.net";
  std::string forgewrapper = "https://github.com";
  std::string adoptium = "https://api.adoptium.net";
  std::string mineskin = "https://api.mineskin.org";
  std::string player_heads = "https://mc-heads.net";
  std::string paste = "https://api.mclo.gs";
  std::string connectivity_check = "https://www.gstatic.com";
  std::string update_feed = "https://updates.tolvarlauncher.com";
  std::string launcher_site = "https://tolvarlauncher.com";
  std::string discord_cdn = "https://cdn.discordapp.com";
  // The maker's game server ("host:port", not an address with a scheme): seeded into new server lists and
  // offered, pinged and joined as the featured server.
  std::string featured_server = "play.tolvarlauncher.com:2504";

  // Reads a JSON object of base addresses; keys it does not hold keep their defaults. Unknown keys and
  // non-string values are errors (JsonError); addresses must be https, or http on a loopback host;
  // `featured_server` must be "host:port".
  static Endpoints from_file(const std::filesystem::path& path);
  // Sets one key; answers false for an unknown key.
  bool set(std::string_view key, std::string value);
};

}  // namespace tolvar
