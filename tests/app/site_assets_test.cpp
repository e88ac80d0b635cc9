/*
 * Tests how the packed web site answers requests, from normalizing the path, through the choice of
 * an asset, to the decoded body with its type and headers. Several tests walk site_assets()
 * itself, so they hold for whatever pages the build contains and need a build that has the site in
 * it. For the script policy the tests hash the served scripts again on their own and compare the
 * results with the header.
 */
#include "app/site_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

namespace tolvar {
namespace {

// A digest of 32 bytes becomes 4 * 11 = 44 Base64 characters with padding. EVP_EncodeBlock also
// writes a closing zero but leaves it out of the returned length, so 64 bytes are enough and the
// string ends at the right place.
std::string sha256_base64(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Cuts one directive from its name up to the next semicolon, or to the end of the policy when it
// is the last. The blank after the name keeps script-src from matching script-src-elem. An absent
// directive gives an empty string.
std::string directive(const std::string& policy, const std::string& name) {
  const auto start = policy.find(name + " ");
  if (start == std::string::npos) return {};
  const auto end = policy.find(';', start);
  return policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(SiteContentType, ByFileKind) {
  // Only an ending in the last path segment with a name before it counts, so /.html and
  // /folder.js/data both fall back to the general byte type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/mods/details/index.txt", "text/plain; charset=utf-8"},
      {"/mods/details/__next.mods.details.__PAGE__.txt", "text/plain; charset=utf-8"},
      {"/_next/static/chunks/0uyl-6artxdov.js", "text/javascript; charset=utf-8"},
      {"/_next/static/chunks/3yxotj9gl2um7.css", "text/css; charset=utf-8"},
      {"/_next/static/media/sora-latin-400-normal.woff2", "font/woff2"},
      {"/_next/static/media/sora-latin-400-normal.woff", "font/woff"},
      {"/logo.png", "image/png"},
      {"/bg.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/login-bg.webm", "video/webm"},
      {"/icon.svg", "image/svg+xml"},
      {"/LICENSE", "application/octet-stream"},
      {"/.html", "application/octet-stream"},
      {"/folder.js/data", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(site_content_type(path), type) << path;
}

TEST(SiteLookup, NormalizesRequestPaths) {
  // The result is a lookup key and need not name a file: /instances stays without its index
  // document, which the lookup adds later. One trailing slash goes, so `//` becomes `/`. Escapes
  // are decoded, %2F included, and broken ones such as %zz stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?token=abc", "/index.html"},
      {"/instances/", "/instances"},
      {"/instances", "/instances"},
      {"/mods/details/?id=AANobbMI&source=modrinth#top", "/mods/details"},
      {"/favicon.ico?favicon.2vob68tjqpejf.ico", "/favicon.ico"},
      {"/skin%20pack/a%2Fb", "/skin pack/a/b"},
      {"/bad%zzescape%4", "/bad%zzescape%4"},
      {"instances", "/instances"},
      {"//", "/"},
  };
  for (const auto& [request, normalized] : cases)
    EXPECT_EQ(normalize_site_path(request), normalized) << request;
}

TEST(SiteLookup, ServesByTheLookupRule) {
  ASSERT_FALSE(site_assets().empty()) << "the web site was not packed into this build";
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/instances", "/instances/index.html"},
      {"/instances/", "/instances/index.html"},
      {"/%69nstances/", "/instances/index.html"},
      {"/mods/details/?id=x&source=curseforge&type=mod", "/mods/details/index.html"},
      {"/mods/installed/", "/mods/installed/index.html"},
      {"/skin/", "/skin/index.html"},
      {"/settings/", "/settings/index.html"},
      {"/downloads/", "/downloads/index.html"},
      {"/mods/details/index.txt?_rsc=1x2y", "/mods/details/index.txt"},
      {"/index.txt?_rsc=abc", "/index.txt"},
      // Unknown paths get the home document, never a not-found one.
      {"/no/such/page/", "/index.html"},
      {"/instances/missing.png", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      // The not-found documents answer only their own paths.
      {"/404.html", "/404.html"},
      {"/404", "/404.html"},
      {"/_not-found/", "/_not-found/index.html"},
  };
  for (const auto& [request, served] : cases) {
    const SiteAsset* asset = resolve_site_asset(request);
    // Leaves the test here on a null pointer, because the next line reads through it.
    ASSERT_NE(asset, nullptr) << request;
    EXPECT_EQ(asset->path, served) << request;
  }
  // find_site_asset wants the exact key and has no fallback, while resolve_site_asset answers the
  // same path with the index document.
  EXPECT_EQ(find_site_asset("/instances"), nullptr);
  EXPECT_NE(find_site_asset("/instances/index.html"), nullptr);
}

TEST(SiteLookup, EveryPackedFileDecodesAndChunksAreFoundByName) {
  bool saw_chunk = false;
  for (const SiteAsset& asset : site_assets()) {
    EXPECT_EQ(decompress_site_asset(asset).size(), asset.size) << asset.path;
    // Compares addresses, so the lookup must return the element of site_assets() itself and not a
    // copy. The added query must not get in its way.
    EXPECT_EQ(resolve_site_asset(std::string(asset.path) + "?v=1"), &asset) << asset.path;
    saw_chunk = saw_chunk || asset.path.starts_with("/_next/static/chunks/");
  }
  // An empty site would pass the loop without a single check; this line fails then.
  EXPECT_TRUE(saw_chunk);
}

TEST(SiteResponse, IconsAreServedAndLinkedFromEveryDocument) {
  ASSERT_FALSE(site_assets().empty()) << "the web site was not packed into this build";
  const SiteResponse favicon = site_response("/favicon.ico?v=1");
  EXPECT_EQ(favicon.path, "/favicon.ico");
  EXPECT_EQ(favicon.content_type, "image/x-icon");
  // The explicit length keeps the zero bytes. Built from the bare literal, the string would end at
  // the first zero and be empty.
  EXPECT_EQ(favicon.body.substr(0, 4), std::string("\0\0\1\0", 4));  // an icon resource
  const SiteResponse icon = site_response("/icon.png");
  EXPECT_EQ(icon.path, "/icon.png");
  EXPECT_EQ(icon.content_type, "image/png");
  ASSERT_GE(icon.body.size(), 24u);
  EXPECT_EQ(icon.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A PNG has 8 signature bytes, then 4 bytes of chunk length and 4 of chunk type, so the width
  // starts at offset 16 and the height at 20. Both are big-endian: 00 00 01 00 is 256. The size
  // check above keeps this read within the body.
  EXPECT_EQ(icon.body.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));  // 256 x 256

  for (const char* page : {"/", "/instances/", "/settings/"}) {
    // Only the part before </head> is searched, so a link further down the page does not count.
    const std::string head = site_response(page).body.substr(0, site_response(page).body.find("</head>"));
    EXPECT_NE(head.find(R"(<link rel="icon" href="/favicon.ico")"), std::string::npos) << page;
    EXPECT_NE(head.find(R"(<link rel="icon" href="/icon.png")"), std::string::npos) << page;
  }
}

TEST(SiteResponse, DocumentsCarryAPolicyAdmittingExactlyTheirInlineScripts) {
  // [\s\S] is used because a dot does not match line breaks in this grammar. The lazy repeat stops
  // at the first closing tag, so two scripts are not joined into one match. Group 1 holds the
  // attributes and group 2 the text to be hashed.
  const std::regex script_re("<script\\b([^>]*)>([\\s\\S]*?)</script>", std::regex::icase);
  int documents = 0;
  for (const SiteAsset& asset : site_assets()) {
    const SiteResponse response = site_response(asset.path);
    ASSERT_EQ(response.status, 200) << asset.path;
    std::string policy;
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Security-Policy") policy = value;
    }
    if (!asset.path.ends_with(".html")) {
      EXPECT_TRUE(policy.empty()) << asset.path;
      continue;
    }
    ++documents;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    const std::string scripts = directive(policy, "script-src");
    ASSERT_FALSE(scripts.empty()) << asset.path;
    // One search for the common part rules out both 'unsafe-inline' and 'unsafe-eval'.
    EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << scripts;
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);

    int inline_scripts = 0;
    const std::string& html = response.body;
    for (std::sregex_iterator it(html.begin(), html.end(), script_re), end; it != end; ++it) {
      // A script with a src attribute is loaded by address and has no inline text to admit by
      // hash.
      if ((*it)[1].str().find("src=") != std::string::npos) continue;
      ++inline_scripts;
      // A browser hashes the text between the tags byte for byte, so the hash is taken from the
      // served body, white space included.
      EXPECT_NE(scripts.find("'sha256-" + sha256_base64((*it)[2].str()) + "'"), std::string::npos)
          << asset.path << ": inline script not admitted: " << (*it)[2].str().substr(0, 80);
    }
    // The three start-up scripts at least; every other hash in the policy belongs to one of them too.
    EXPECT_GE(inline_scripts, 3) << asset.path;
    std::size_t hashes = 0;
    for (auto at = scripts.find("'sha256-"); at != std::string::npos; at = scripts.find("'sha256-", at + 1))
      ++hashes;
    // Equal scripts share one hash, so the count may be lower: four scripts of which two are the
    // same need three hashes. A higher count would mean that the policy lists a hash this document
    // has no use for.
    EXPECT_LE(hashes, static_cast<std::size_t>(inline_scripts)) << asset.path;

    // The document states the policy itself too, ahead of every script.
    const auto meta = html.find("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_NE(meta, std::string::npos) << asset.path;
    // A policy in a meta element governs only what follows it, so a script placed earlier would
    // escape it. The charset declaration has to come first; if it were missing, find would give
    // npos, the largest value, and the next check would fail.
    EXPECT_LT(meta, html.find("<script"));
    EXPECT_LT(html.find("<meta charSet=\"utf-8\"/>"), meta);
  }
  EXPECT_GE(documents, 10);
}

TEST(SiteResponse, RoutePayloadsAreTextWithoutAPolicy) {
  const SiteResponse response = site_response("/instances/index.txt?_rsc=x");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.path, "/instances/index.txt");
  EXPECT_TRUE(response.content_type.starts_with("text/plain"));
  EXPECT_FALSE(response.body.empty());
  for (const auto& [name, value] : response.headers) EXPECT_NE(name, "Content-Security-Policy");
}

TEST(SiteResponse, OnlyContentNamedFilesMayBeKept) {
  // Takes a chunk name from the packed site instead of spelling one out; the last match is used.
  std::string chunk;
  for (const SiteAsset& asset : site_assets()) {
    if (asset.path.starts_with("/_next/static/chunks/") && asset.path.ends_with(".js")) chunk = asset.path;
  }
  ASSERT_FALSE(chunk.empty());
  // Gives an empty string when the header is absent, so a missing Cache-Control fails the checks
  // below as well.
  const auto cache_control = [](const std::string& path) {
    for (const auto& [name, value] : site_response(path).headers) {
      if (name == "Cache-Control") return value;
    }
    return std::string();
  };
  // 31536000 seconds are 365 days. Such a long life suits only a file whose name changes with its
  // content; pages and icons keep their names and must be asked for again.
  EXPECT_EQ(cache_control(chunk), "public, max-age=31536000, immutable");
  for (const char* path : {"/", "/mods/", "/instances/index.txt?_rsc=x", "/icon.png", "/favicon.ico"})
    EXPECT_EQ(cache_control(path), "no-cache") << path;
}

TEST(SiteResponse, CorruptBytesAreRefused) {
  const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
  const SiteAsset asset{"/broken.js", garbage, 100, {}};
  EXPECT_THROW(decompress_site_asset(asset), std::runtime_error);
  const SiteAsset first = site_assets().front();
  // The bytes are intact and only the stated size is one too high, so the error has to come from
  // comparing the decoded length with it.
  const SiteAsset wrong_size{first.path, first.compressed, first.size + 1, {}};
  EXPECT_THROW(decompress_site_asset(wrong_size), std::runtime_error);
}

}  // namespace
}  // namespace tolvar
