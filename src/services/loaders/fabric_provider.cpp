/*
 * Configures the shared MetadataLoaderProvider for Fabric and for Quilt: each constructor hands it
 * a set of texts and settings, the HTTP client and a base address with that service's API version.
 */
#include "services/loaders/fabric_provider.hpp"

namespace tolvar::loaders {
namespace {

// The values are positional, so their order must match MetadataLoaderTexts, here and in
// quilt_texts.
MetadataLoaderTexts fabric_texts() {
  return {instance::LoaderKind::fabric,
          true,
          "Couldn't reach the Fabric loader metadata service.",
          "No Fabric loader is available for this Minecraft version.",
          "empty fabric loader list for ",
          "This Fabric version isn't available for this Minecraft version.",
          {"fabric"}};
}

MetadataLoaderTexts quilt_texts() {
  return {instance::LoaderKind::quilt,
          false,
          "Couldn't reach the Quilt loader metadata service.",
          "No Quilt loader is available for this Minecraft version.",
          "empty quilt loader list for ",
          "This Quilt version isn't available for this Minecraft version.",
          {"quilt", "fabric"}};
}

}  // namespace

// The path is appended unchanged, so `origin` must come without a trailing slash, for Quilt as
// well.
FabricProvider::FabricProvider(HttpClient client, const std::string& origin)
    : MetadataLoaderProvider(fabric_texts(), std::move(client), origin + "/v2") {}

QuiltProvider::QuiltProvider(HttpClient client, const std::string& origin)
    : MetadataLoaderProvider(quilt_texts(), std::move(client), origin + "/v3") {}

}  // namespace tolvar::loaders
