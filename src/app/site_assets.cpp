/*
 * Answers requests for the embedded site from a table of compressed files. A request path is
 * normalized, tried against the table in a few forms, and the entry found is decompressed into a
 * response with its type and headers. An unknown path falls back to the home document with status
 * 200, so a missing page does not show up as an error status. Failures to decode are caught and
 * turned into a response.
 */
#include "app/site_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tolvar {

namespace {

// Answers 0 to 15 for a hex digit of either case, and -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as written: they then simply match no entry.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text: in "ab%4" the index 2 + 2 is not below the size 4, so
    // the "%" is copied as it is.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, which is "/". The output is not decoded again, so "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kContentTypes{
    TypeByExtension{".html", "text/html; charset=utf-8"},
    TypeByExtension{".htm", "text/html; charset=utf-8"},
    TypeByExtension{".js", "text/javascript; charset=utf-8"},
    TypeByExtension{".mjs", "text/javascript; charset=utf-8"},
    TypeByExtension{".css", "text/css; charset=utf-8"},
    TypeByExtension{".txt", "text/plain; charset=utf-8"},
    TypeByExtension{".json", "application/json"},
    TypeByExtension{".map", "application/json"},
    TypeByExtension{".webmanifest", "application/manifest+json"},
    TypeByExtension{".xml", "application/xml"},
    TypeByExtension{".wasm", "application/wasm"},
    TypeByExtension{".png", "image/png"},
    TypeByExtension{".jpg", "image/jpeg"},
    TypeByExtension{".jpeg", "image/jpeg"},
    TypeByExtension{".gif", "image/gif"},
    TypeByExtension{".webp", "image/webp"},
    TypeByExtension{".avif", "image/avif"},
    TypeByExtension{".svg", "image/svg+xml"},
    TypeByExtension{".ico", "image/x-icon"},
    TypeByExtension{".webm", "video/webm"},
    TypeByExtension{".mp4", "video/mp4"},
    TypeByExtension{".woff2", "font/woff2"},
    TypeByExtension{".woff", "font/woff"},
    TypeByExtension{".ttf", "font/ttf"},
    TypeByExtension{".otf", "font/otf"},
};

}  // namespace

const SiteAsset* find_site_asset(std::string_view path) {
  const auto assets = site_assets();
  // The binary search relies on the table being sorted by the same byte-wise comparison; an entry
  // out of order could be missed.
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const SiteAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the wanted one, so equality still has to be
  // checked.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::string normalize_site_path(std::string_view request_path) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the path as "?". With no
  // "?" or "#", npos keeps the whole text.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // "/" lost its only character above and arrives here empty, as does "?tab=1".
  if (decoded.empty()) return "/index.html";
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

const SiteAsset* resolve_site_asset(std::string_view request_path) {
  const std::string path = normalize_site_path(request_path);
  // For "/instances/" the tries are "/instances", "/instances.html" and "/instances/index.html".
  // The candidates are temporary, but the pointer returned leads into the table.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const SiteAsset* asset = find_site_asset(candidate)) return asset;
  }
  return find_site_asset("/index.html");
}

std::string_view site_content_type(std::string_view path) {
  // Without a "/" the search gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  for (const auto& entry : kContentTypes) {
    // A name that is nothing but an extension, such as ".html", does not count as that type. The
    // comparison is case-sensitive.
    if (name.size() > entry.extension.size() && ends_with(name, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::string decompress_site_asset(const SiteAsset& asset) {
  std::string out(asset.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t decoded_size = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded_size,
                              reinterpret_cast<uint8_t*>(out.data()));
  // Data longer than recorded does not fit the buffer and makes the decoder fail; shorter data
  // decodes but is caught by the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    throw std::runtime_error("embedded file " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

SiteResponse site_response(std::string_view request_path) {
  SiteResponse response;
  const SiteAsset* asset = resolve_site_asset(request_path);
  if (!asset) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "This build holds no web site.";
    return response;
  }
  // Set before decoding, so a 500 answer still names the entry that failed.
  response.path = std::string(asset->path);
  try {
    response.body = decompress_site_asset(*asset);
  } catch (const std::exception& e) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = e.what();
    return response;
  }
  // Taken from the entry found, not from the request: "/instances" may be served by an .html file.
  response.content_type = std::string(site_content_type(asset->path));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Files under /_next/static/ are named by a hash of their content: a build that changes one names it anew.
  // Documents and route payloads keep their names and are asked for again each time.
  const bool hashed = asset->path.starts_with("/_next/static/");
  // 31536000 seconds are 365 days. "no-cache" still allows storing, but asks for revalidation
  // before reuse.
  response.headers.emplace_back("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
  if (!asset->csp.empty()) response.headers.emplace_back("Content-Security-Policy", std::string(asset->csp));
  return response;
}

}  // namespace tolvar
