// The Fabric and Quilt members of the loader interface, on their metadata services. Thread-safe.
#pragma once

#include "services/loaders/metadata_loader.hpp"

namespace tolvar::loaders {

class FabricProvider final : public MetadataLoaderProvider {
 public:
  // `origin`: the Fabric metadata service's scheme and host; requests go below "<origin>/v2".
  FabricProvider(HttpClient client, const std::string& origin);
};

class QuiltProvider final : public MetadataLoaderProvider {
 public:
  // `origin`: the Quilt metadata service's scheme and host; requests go below "<origin>/v3".
  QuiltProvider(HttpClient client, const std::string& origin);
};

}  // namespace tolvar::loaders
