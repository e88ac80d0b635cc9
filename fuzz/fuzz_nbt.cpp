// The NBT reader and the server list decoder on arbitrary bytes: either NbtError / a parse failure, or a tree
// that the writer encodes and the reader reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "services/servers/server_list_file.hpp"
#include "util/nbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace nbt = tolvar::nbt;
  try {
    nbt::Reader skipper(bytes);
    const auto type = skipper.read_type();
    if (type != nbt::TagType::End) {
      skipper.skip_string();
      skipper.skip_payload(type);
    }
  } catch (const nbt::NbtError&) {
  }
  try {
    const nbt::NamedTag root = nbt::decode(bytes);
    std::string encoded;
    try {
      encoded = nbt::encode(root.name, root.tag);
    } catch (const nbt::NbtError&) {
      return 0;  // a read tree may hold what the writer refuses (a list of End tags, for one)
    }
    const nbt::NamedTag again = nbt::decode(encoded);
    if (nbt::encode(again.name, again.tag) != encoded) __builtin_trap();
  } catch (const nbt::NbtError&) {
  }
  try {
    const auto entries = tolvar::servers::parse_servers_dat(bytes);
    (void)tolvar::servers::encode_servers_dat(entries);
  } catch (const std::exception&) {
  }
  return 0;
}
