/*
 * Checks a folder-based JSON cache from the outside: tests write an entry, then compare its bytes
 * on disk or read it back under a chosen age limit. The path function ties both sides together,
 * since the tests use it to find, plant and damage the very file that the reader will open. Time
 * mostly comes from a fixed clock passed in as a callable, so ages are exact and nothing has to
 * wait. A read that cannot give a usable value is expected to return an empty optional and leave
 * the file alone.
 */
#include <gtest/gtest.h>

#include "services/cache/response_cache.hpp"
#include "support/sandbox.hpp"

namespace tolvar::cache {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Builds a clock stuck at one reading; an empty optional makes a clock that has no time to give.
CacheClock at(std::optional<std::uint64_t> seconds) {
  return [seconds] { return seconds; };
}

TEST(ResponseCache, EntryFileIsNamedBySha1OfTheKey) {
  const std::filesystem::path folder = "/c";
  EXPECT_EQ(cache_entry_path(folder, "mojang:manifest"),
            folder / "645386153a4f65d07c7598aa1647aa9da95ad95c.json");
  // This is the well-known SHA-1 test digest of "abc", so it pins hashing of the bare key, with no
  // prefix or salt, in lowercase hex.
  EXPECT_EQ(cache_entry_path(folder, "abc"), folder / "a9993e364706816aba3e25717850c26c9cd0d89d.json");
  EXPECT_NE(cache_entry_path(folder, "Abc"), cache_entry_path(folder, "abc"));
  EXPECT_NE(cache_entry_path(folder, "abd"), cache_entry_path(folder, "abc"));
}

TEST(ResponseCache, WritesTheCompactEnvelope) {
  TempDir dir;
  // "n" sorts before "name", yet the expected text has "name" first, so members must keep their
  // insertion order.
  write_cache_entry(dir.path(), "k", Json({{"name", "x y"}, {"n", 1}}), at(1000));
  EXPECT_EQ(read_text(cache_entry_path(dir.path(), "k")),
            R"({"cached_at":1000,"data":{"name":"x y","n":1}})");
  // Writing the same key again replaces the entry, and a clock without a reading is stored as 0.
  write_cache_entry(dir.path(), "k", Json::array(), at(std::nullopt));
  EXPECT_EQ(read_text(cache_entry_path(dir.path(), "k")), R"({"cached_at":0,"data":[]})");
}

TEST(ResponseCache, MaximumAgeBoundary) {
  struct Case {
    std::uint64_t written;
    std::optional<std::uint64_t> now;
    std::uint64_t max_age;
    bool fresh;
  };
  // An entry is fresh while now minus written is at most the limit: 1100 - 1000 = 100 passes a
  // limit of 100, 1101 does not. The future case guards the unsigned subtraction, where 1000 -
  // 2000 would wrap to a huge age.
  const Case cases[] = {
      {1000, 1000, 0, true},
      {1000, 1001, 0, false},
      {1000, 1100, 100, true},
      {1000, 1101, 100, false},
      {1000, 1101, kNoMaxAge, true},
      {0, kNoMaxAge, kNoMaxAge, true},
      {2000, 1000, 0, true},          // written in the future
      {1000, std::nullopt, 0, true},  // clock before 1970
      {1000, 1000 + 360000, 360000, true},
      {1000, 1001 + 360000, 360000, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_cache_entry(dir.path(), "key", Json("v"), at(c.written));
    auto got = read_cache_entry_data(dir.path(), "key", c.max_age, at(c.now));
    EXPECT_EQ(got.has_value(), c.fresh) << c.written << " " << c.now.value_or(0) << " " << c.max_age;
    if (got) EXPECT_EQ(*got, Json("v"));
  }
}

TEST(ResponseCache, DamagedEntriesReadAsNothingAndStay) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"cached_at":5,"data":1,"extra":{"a":[1]}})", true},
      {R"({"data":1,"cached_at":5})", true},
      {R"({"data":1})", false},
      {R"({"cached_at":5})", false},
      {R"({"cached_at":-1,"data":1})", false},
      {R"({"cached_at":1.5,"data":1})", false},
      {R"({"cached_at":1e3,"data":1})", false},
      {R"({"cached_at":"5","data":1})", false},
      {R"({"cached_at":5,"data":1,"data":2})", false},
      {R"({"cached_at":5,"data":1} x)", false},
      {"\xEF\xBB\xBF{\"cached_at\":5,\"data\":1}", false},
      {R"([5,1])", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) {
    TempDir dir;
    write_text(cache_entry_path(dir.path(), "k"), text);
    // No age limit applies here, so the shape of the text alone decides. Extra members and either
    // order pass; `1e3` fails although its value is whole.
    EXPECT_EQ(read_cache_entry_data(dir.path(), "k", kNoMaxAge, at(10)).has_value(), readable) << text;
    EXPECT_EQ(read_text(cache_entry_path(dir.path(), "k")), text);
  }
}

// Entries are written without fsync, so a power loss can leave one cut short or padded with zeros (its size
// on disk before its data). None of that may read as an entry.
TEST(ResponseCache, AnEntryCutShortOrZeroFilledReadsAsNothing) {
  TempDir dir;
  write_cache_entry(dir.path(), "k", Json({{"versions", {{{"id", "a"}, {"n", 12}}, "b"}}}), at(10));
  // One directory entry means that the write left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  const auto path = cache_entry_path(dir.path(), "k");
  const std::string whole = read_text(path);
  // Proves that the undamaged text reads; otherwise the refusals below could pass for another
  // reason.
  ASSERT_TRUE(read_cache_entry_data(dir.path(), "k", kNoMaxAge, at(10)));
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    for (const bool zero_filled : {false, true}) {
      std::string text = whole.substr(0, cut);
      if (zero_filled) text.resize(whole.size(), '\0');
      write_text(path, text);
      EXPECT_FALSE(read_cache_entry_data(dir.path(), "k", kNoMaxAge, at(10))) << cut << " " << zero_filled;
    }
  }
  // A block lost from the middle.
  std::string holed = whole;
  // The text starts with {"cached_at":10,"data", so bytes 10 to 19 run from the "t" of cached_at
  // to the "t" of data.
  for (std::size_t i = 10; i < 20; ++i) holed[i] = '\0';
  write_text(path, holed);
  EXPECT_FALSE(read_cache_entry_data(dir.path(), "k", kNoMaxAge, at(10)));
}

TEST(ResponseCache, TypedReadRejectsDataThatNoLongerFits) {
  TempDir dir;
  write_cache_entry(dir.path(), "p", Json({{"title", "x"}}), at(10));
  auto id_of = [](const Json& v) { return json::as_string(json::require(v, "id")); };
  // The converter's refusal must come back as an empty result, not as an exception.
  EXPECT_FALSE(read_cache_entry(dir.path(), "p", kNoMaxAge, id_of, at(10)).has_value());
  EXPECT_TRUE(std::filesystem::exists(cache_entry_path(dir.path(), "p")));
  write_cache_entry(dir.path(), "p", Json({{"id", "AANobbMI"}}), at(10));
  EXPECT_EQ(read_cache_entry(dir.path(), "p", kNoMaxAge, id_of, at(10)),
            std::optional<std::string>("AANobbMI"));
}

TEST(ResponseCache, MissingFolderIsNeitherReadNorMade) {
  TempDir dir;
  const auto folder = dir / "missing";
  // Writing to a folder that does not exist must be a silent no-op: neither an exception nor a new
  // folder.
  write_cache_entry(folder, "k", Json(1));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(read_cache_entry_data(folder, "k", kNoMaxAge).has_value());
}

}  // namespace
}  // namespace tolvar::cache
