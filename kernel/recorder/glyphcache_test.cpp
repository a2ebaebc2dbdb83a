// Tests of the glyph cache: bank formatting and queue operations, the eviction order
// of the classes, the lifecycle, and seeded random sequences checked against an
// independent LRU model and against a reader's table of the same capacity.
#include "glyphcache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "klwin/memory.h"
#include "klseed.h"

namespace {

// Handles of class 1 (bits 8..15 = 0 or 1), class 2 (2) and class 3 (anything else).
// Distinct n give distinct handles; the bits above 15 carry what the class bits cannot.
constexpr HGLYPH Class1(ULONG n) { return (n & 0x1FF) | ((n >> 9) << 16); }
constexpr HGLYPH Class2(ULONG n) { return 0x200 | (n & 0xFF) | ((n >> 8) << 16); }
constexpr HGLYPH Class3(ULONG n) { return 0x4100 | (n & 0xFF) | ((n >> 8) << 16); }

FONTOBJ Font(ULONG uniq) {
  FONTOBJ f{};
  f.iUniq = uniq;
  return f;
}

// Walks a queue from first to last, checking the back links, and returns the ids.
std::vector<int> Ids(const GlyphQueue& q) {
  std::vector<int> ids;
  const GlyphBlock* prev = nullptr;
  for (const GlyphBlock* b = q.first; b; b = b->next) {
    EXPECT_EQ(b->prev, prev);
    ids.push_back(b->cacheId);
    prev = b;
  }
  EXPECT_EQ(q.last, prev);
  return ids;
}

class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartGlyphCache(&cache_, 2000)); }
  void TearDown() override { FreeGlyphCache(&cache_); }
  GlyphCache cache_{};
};

TEST(GlyphBank, FormatsBlocksInOrder) {
  alignas(4) BYTE bank[5 * 24];
  GlyphQueue q{};
  ASSERT_EQ(ConfigBlankBank(bank, 24, 5, &q), &q);
  EXPECT_EQ(Ids(q), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(q.cursor, q.first);
  EXPECT_EQ(reinterpret_cast<BYTE*>(q.last), bank + 4 * 24);
}

TEST(GlyphBank, RefusesWhatCannotBeFormatted) {
  alignas(4) BYTE bank[64];
  GlyphQueue q{};
  EXPECT_EQ(ConfigBlankBank(nullptr, 20, 1, &q), nullptr);
  EXPECT_EQ(ConfigBlankBank(bank, 12, 1, &q), nullptr);
  // Wider than 12 but narrower than a block: the last block would run past the bank.
  EXPECT_EQ(ConfigBlankBank(bank, 16, 3, &q), nullptr);
  EXPECT_EQ(ConfigBlankBank(bank, 20, 0, &q), nullptr);
  EXPECT_EQ(ConfigBlankBank(bank, 20, 1, nullptr), nullptr);
}

TEST(GlyphQueueOps, InsertBeforeCursorAndTakeMovesCursor) {
  alignas(4) BYTE bank[4 * 20];
  GlyphQueue blocks{};
  ASSERT_TRUE(ConfigBlankBank(bank, 20, 4, &blocks));
  GlyphBlock* b[4];
  for (int i = 0; i < 4; ++i) b[i] = TakeEntry(nullptr, &blocks);
  EXPECT_EQ(TakeEntry(nullptr, &blocks), nullptr);
  EXPECT_EQ(blocks.first, nullptr);
  EXPECT_EQ(blocks.last, nullptr);

  GlyphQueue q{};
  ASSERT_EQ(CreateQueue(&q), &q);
  InsertEntry(b[0], &q);  // [1]
  InsertEntry(b[1], &q);  // before the cursor 1: [2 1], cursor 2
  q.cursor = b[0];
  InsertEntry(b[2], &q);  // [2 3 1], cursor 3
  EXPECT_EQ(Ids(q), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(q.cursor, b[2]);
  EXPECT_EQ(TakeEntry(nullptr, &q), b[2]);  // the cursor's block; cursor moves on to 1
  EXPECT_EQ(q.cursor, b[0]);
  EXPECT_EQ(TakeEntry(b[1], &q), b[1]);
  EXPECT_EQ(Ids(q), (std::vector<int>{1}));
  EXPECT_EQ(TakeEntry(b[0], &q), b[0]);
  EXPECT_EQ(q.first, nullptr);
  EXPECT_EQ(q.cursor, nullptr);

  GlyphQueue* made = CreateQueue(nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->first, nullptr);
  EngFreeMem(made);
}

TEST_F(GlyphCacheTest, IdsFollowFirstUseAndHitsAreFound) {
  FONTOBJ f = Font(7);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(10), &f), 0u);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(10), &f), 1u);
  EXPECT_EQ(CacheGlyph(&cache_, Class3(1), &f), 2u);
  EXPECT_EQ(CacheGlyph(&cache_, Class2(1), &f), 3u);
  EXPECT_EQ(SearchGlyph(&cache_, Class3(1), &f), 2u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(10), &f), 1u);
  EXPECT_EQ(cache_.count, 3);
}

TEST_F(GlyphCacheTest, SameHandleOfTwoFontsIsTwoEntriesAndUniqZeroNeverCaches) {
  FONTOBJ a = Font(1), b = Font(2), none = Font(0);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(65), &a), 1u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(65), &b), 0u);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(65), &b), 2u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(65), &a), 1u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(65), &b), 2u);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(66), &none), 0u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(66), &none), 0u);
  EXPECT_EQ(cache_.count, 2);
}

TEST_F(GlyphCacheTest, FullCacheEvictsLeastRecentlyUsedOfClassOne) {
  FONTOBJ f = Font(3);
  for (ULONG i = 0; i < 2000; ++i) ASSERT_EQ(CacheGlyph(&cache_, Class1(i), &f), i + 1);
  ASSERT_EQ(SearchGlyph(&cache_, Class1(0), &f), 1u);  // the oldest is used again
  // The new glyph takes the id of the least recently used one: glyph 1, id 2.
  EXPECT_EQ(CacheGlyph(&cache_, Class1(5000), &f), 2u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(1), &f), 0u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(0), &f), 1u);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(5000), &f), 2u);
  EXPECT_EQ(cache_.count, 2000);
}

TEST_F(GlyphCacheTest, ClassThreeGoesFirstEvenWhenClassOneIsOlder) {
  FONTOBJ f = Font(3);
  for (ULONG i = 0; i < 1998; ++i) ASSERT_NE(CacheGlyph(&cache_, Class1(i), &f), 0u);
  ULONG c2 = CacheGlyph(&cache_, Class2(1), &f);
  ULONG c3 = CacheGlyph(&cache_, Class3(1), &f);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(9000), &f), c3);  // class 3 goes, not the old class 1
  EXPECT_EQ(SearchGlyph(&cache_, Class3(1), &f), 0u);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(9001), &f), c2);  // then class 2
  EXPECT_EQ(CacheGlyph(&cache_, Class3(2), &f), 1u);     // then the oldest of class 1
  EXPECT_EQ(SearchGlyph(&cache_, Class1(0), &f), 0u);
}

TEST_F(GlyphCacheTest, ResetStartsIdsAgain) {
  FONTOBJ f = Font(3);
  for (ULONG i = 0; i < 10; ++i) ASSERT_NE(CacheGlyph(&cache_, Class1(i), &f), 0u);
  ASSERT_TRUE(ResetGlyphCache(&cache_));
  EXPECT_EQ(cache_.count, 0);
  EXPECT_EQ(cache_.capacity, 2000);
  EXPECT_EQ(SearchGlyph(&cache_, Class1(3), &f), 0u);
  EXPECT_EQ(CacheGlyph(&cache_, Class1(3), &f), 1u);
}

TEST(GlyphCacheLife, StartFailsCleanlyAndFreeReleasesTheBank) {
  LONG live = KLTestLiveBlocks();
  GlyphCache c{};
  KLTestFailAllocation(1);
  EXPECT_FALSE(StartGlyphCache(&c, 2000));
  KLTestFailAllocation(0);
  EXPECT_EQ(c.bank, nullptr);
  EXPECT_EQ(KLTestLiveBlocks(), live);
  EXPECT_FALSE(StartGlyphCache(&c, 0));
  EXPECT_FALSE(StartGlyphCache(&c, 2002));
  EXPECT_EQ(KLTestLiveBlocks(), live);
  FONTOBJ f = Font(1);
  EXPECT_EQ(CacheGlyph(&c, 1, &f), 0u);  // no bank: nothing cached
  EXPECT_FALSE(ResetGlyphCache(&c));

  ASSERT_TRUE(StartGlyphCache(&c, 2001));
  EXPECT_EQ(KLTestLiveBlocks(), live + 1);
  ASSERT_TRUE(StartGlyphCache(&c, 5));  // a second start frees the first bank
  EXPECT_EQ(KLTestLiveBlocks(), live + 1);
  FreeGlyphCache(&c);
  EXPECT_EQ(KLTestLiveBlocks(), live);
  EXPECT_EQ(c.bank, nullptr);
}

// An LRU cache of its own: per class a list of keys, most recent first, and a stack of
// free ids (the most recently freed on top, at first 1..blocks in order).
class ModelCache {
 public:
  using Key = std::pair<HGLYPH, ULONG>;
  ModelCache(int capacity, int blocks) : capacity_(capacity), blocks_(blocks) { Reset(); }
  void Reset() {
    count_ = 0;
    free_.clear();
    for (auto& l : lists_) l.clear();
    for (int i = 1; i <= blocks_; ++i) free_.push_back(i);
  }
  int Search(Key k) {
    auto& l = lists_[ClassOf(k.first)];
    for (auto it = l.begin(); it != l.end(); ++it) {
      if (it->first == k) {
        l.splice(l.begin(), l, it);
        return it->second;
      }
    }
    return 0;
  }
  int Cache(Key k) {
    while (count_ >= capacity_) {
      for (int c = 2; c >= 0; --c) {
        if (!lists_[c].empty()) {
          free_.push_front(lists_[c].back().second);
          lists_[c].pop_back();
          --count_;
          break;
        }
      }
    }
    int id = free_.front();
    free_.pop_front();
    lists_[ClassOf(k.first)].push_front({k, id});
    ++count_;
    return id;
  }

 private:
  static int ClassOf(HGLYPH hg) {
    ULONG v = (hg >> 8) & 0xFF;
    return v < 2 ? 0 : v == 2 ? 1 : 2;
  }
  int capacity_;
  int blocks_;
  int count_ = 0;
  std::deque<int> free_;
  std::list<std::pair<Key, int>> lists_[3];
};

struct RandomRun {
  unsigned seed;
  LONG capacity;
  int steps;
  int handles;     // distinct handles drawn from
  int pageLength;  // steps per page of a document whose pages may be reordered; 0: one page
};

void PrintTo(const RandomRun& r, std::ostream* os) { *os << "seed " << r.seed << " capacity " << r.capacity; }

class GlyphCacheRandom : public ::testing::TestWithParam<RandomRun> {};

// Drives the cache as the recorder does (search, on a miss cache and define) and plays
// the resulting ids into a reader's table of the same capacity, replaced exactly as a
// GlyphObj's id says; every reference must resolve to the glyph drawn.
TEST_P(GlyphCacheRandom, MatchesModelAndReaderTable) {
  const RandomRun r = GetParam();
  std::printf("glyph cache random run: capacity %d\n", static_cast<int>(r.capacity));
  KL_TEST_SEED_SCOPE(seed, r.seed);
  std::mt19937 rng(seed);
  GlyphCache cache{};
  ASSERT_TRUE(StartGlyphCache(&cache, r.capacity));
  ModelCache model(r.capacity, GLYPH_BANK_BLOCKS);
  std::vector<std::optional<ModelCache::Key>> reader(r.capacity);
  FONTOBJ fonts[4] = {Font(0), Font(11), Font(12), Font(0x80000001u)};
  std::uniform_int_distribution<int> pickHandle(0, r.handles - 1), pickFont(0, 3), pickClass(0, 9);
  int defines = 0, references = 0, highest = 0;

  for (int step = 0; step < r.steps; ++step) {
    if (r.pageLength && step > 0 && step % r.pageLength == 0) {
      // A new page that may be reordered: its references must resolve within it.
      ASSERT_TRUE(ResetGlyphCache(&cache));
      model.Reset();
      reader.assign(reader.size(), std::nullopt);
    }
    // Skewed toward class 1 so that every class sees evictions and hits.
    int cls = pickClass(rng);
    ULONG n = static_cast<ULONG>(pickHandle(rng));
    HGLYPH hg = cls < 6 ? Class1(n) : cls < 8 ? Class2(n) : Class3(n);
    FONTOBJ* f = &fonts[pickFont(rng)];
    if (f->iUniq == 0) {
      ASSERT_EQ(SearchGlyph(&cache, hg, f), 0u);
      continue;  // sent with id 0, never cached
    }
    ModelCache::Key key{hg, f->iUniq};
    ULONG id = SearchGlyph(&cache, hg, f);
    ASSERT_EQ(static_cast<int>(id), model.Search(key)) << "step " << step;
    if (id) {
      ++references;
      ASSERT_LE(id, static_cast<ULONG>(r.capacity));
      ASSERT_TRUE(reader[id - 1].has_value()) << "step " << step;
      ASSERT_EQ(*reader[id - 1], key) << "step " << step;
    } else {
      id = CacheGlyph(&cache, hg, f);
      ASSERT_EQ(static_cast<int>(id), model.Cache(key)) << "step " << step;
      ASSERT_GE(id, 1u);
      ASSERT_LE(id, static_cast<ULONG>(r.capacity));
      reader[id - 1] = key;
      ++defines;
      highest = std::max(highest, static_cast<int>(id));
    }
    ASSERT_LE(cache.count, cache.capacity);
  }
  FreeGlyphCache(&cache);
  // The run must have wrapped: more definitions than the table holds, every id used.
  EXPECT_GT(defines, r.capacity);
  EXPECT_GT(references, 0);
  EXPECT_EQ(highest, r.capacity);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GlyphCacheRandom,
                         ::testing::Values(RandomRun{1u, 2000, 30000, 900, 0}, RandomRun{20240611u, 2000, 30000, 1400, 0},
                                           RandomRun{77u, 2001, 20000, 1200, 0}, RandomRun{5u, 7, 3000, 12, 0},
                                           RandomRun{9u, 1, 500, 4, 0}, RandomRun{314u, 64, 6000, 60, 0},
                                           RandomRun{4242u, 2000, 30000, 1000, 9000},
                                           RandomRun{8u, 16, 4000, 20, 250}));

}  // namespace
