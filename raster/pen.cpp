// Round pens (their table, the dot at a segment end and the slices of its outline),
// the span union that lets a stroke paint each pixel once, and the stroke's renderer
// set-up that chooses it.
#include <cstring>

#include "stroke.h"

namespace immd {

// ---- pen table --------------------------------------------------------------------

void FillPenTable(LONG R, RoundPen* pen) {
  LONG x = 0, y = R, d = 2 - 2 * R, t = 0;
  LONG n = 0, W = 0;
  PenEntry* e = pen->entries;
  for (;;) {
    if (n == 0 || e[n - 1].y != y) {
      e[n++] = {x, y};
    } else if (x > e[n - 1].x) {
      e[n - 1].x = x;
    }
    if (x > W) W = x;
    if (y <= 0) break;
    if (d < 0) {
      t = 2 * (d + y) - 1;
    } else if (d > 0) {
      t = 2 * (d - x) - 1;
    }
    if (d >= 0 || t > 0) {
      --y;
      d += 1 - 2 * y;
    }
    if (d <= 0 || t <= 0) {
      ++x;
      d += 2 * x + 1;
    }
  }
  // The lower half mirrors the upper one about the centre row.
  for (LONG i = n - 2; i >= 0; --i) e[n + (n - 2 - i)] = {e[i].x, -e[i].y};
  pen->n = 2 * n - 1;
  pen->W = W;
  pen->R = R;
}

namespace {

// A pen needs a 16.16 half width, no general matrix, and a radius the table can hold.
bool PenUsable(const GState* gs) { return gs->hwFixed >= 0 && gs->matrix.cls != 0 && gs->hwFixed <= kMaxPenHalfWidth; }

// A new pen for the state's half width, linked at the head of the page's pen list
// (pens are not shared between strokes); null when it cannot be made.
RoundPen* MakeRoundPen(const GState* gs, Page* page) {
  double scale = gs->matrix.scale;
  int64_t r = scale == 1.0 ? gs->hwFixed : static_cast<int64_t>(static_cast<double>(gs->hw) * scale * 65536.0);
  // The scaled radius is checked as the half width is.
  if (r <= 0 || r > kMaxPenHalfWidth) return nullptr;
  LONG R = static_cast<LONG>(r >> 12);
  LONG capacity = PenCapacity(static_cast<LONG>(r));
  if (capacity < 2 * R + 1) capacity = 2 * R + 1;
  auto* pen = static_cast<RoundPen*>(Alloc(offsetof(RoundPen, entries) + sizeof(PenEntry) * uint64_t(capacity)));
  if (!pen) return nullptr;
  if (DeferRelease(pen, &page->pageChain) != IMMD_OK) {
    Free(pen);
    return nullptr;
  }
  pen->halfWidth = gs->hwFixed;
  pen->capacity = capacity;
  FillPenTable(R, pen);
  pen->link = page->pens;
  page->pens = pen;
  return pen;
}

}  // namespace

void PrepareRoundPen(StrokeState* ss) {
  ss->pen = nullptr;
  if (!ss->wide || !PenUsable(ss->gs)) return;
  ss->pen = MakeRoundPen(ss->gs, ss->page);
}

// ---- pen slices -----------------------------------------------------------------------

namespace {

bool CoversRow(LONG top, LONG bottom, LONG o) {
  LONG first = (o == 0 || o == 1) ? (top + 15) >> 4 : (top + 16) >> 4;
  LONG last = (o == 0 || o == 1) ? (bottom - 1) >> 4 : bottom >> 4;
  return first <= last;
}

IMMDResult Slices(LONG cx, LONG cy, const RoundPen* pen, const ClipRegionData* region, Scan* s) {
  const PenEntry* e = pen->entries;
  for (LONG i = 1; i < pen->n; ++i) {
    LONG top = cy - e[i - 1].y, bottom = cy - e[i].y;
    if (!CoversRow(top, bottom, s->orientation)) continue;
    Edge l{}, r{};
    InitEdgeSixteenths(cx - e[i - 1].x, top, cx - e[i].x, bottom, &l, s->orientation);
    InitEdgeSixteenths(cx + e[i - 1].x, top, cx + e[i].x, bottom, &r, s->orientation);
    Trapezoid t{};
    t.top = top;
    t.bottom = bottom;
    t.leftTopX = cx - e[i - 1].x;
    t.leftBottomX = cx - e[i].x;
    t.rightTopX = cx + e[i - 1].x;
    t.rightBottomX = cx + e[i].x;
    t.left = &l;
    t.right = &r;
    IMMDResult res = region ? ClipTrapezoid(&t, region, 0, s) : DrawTrapezoid(&t, 0, s);
    if (res != IMMD_OK) return res;
  }
  return IMMD_OK;
}

}  // namespace

IMMDResult PenProfileTrapezoids(LONG cx, LONG cy, const RoundPen* pen, Scan* s) {
  return Slices(cx, cy, pen, nullptr, s);
}

IMMDResult PenProfileTrapezoidsClipped(LONG cx, LONG cy, const RoundPen* pen, const ClipRegionData* region,
                                       Scan* s) {
  return Slices(cx, cy, pen, region, s);
}

IMMDResult RoundPenDot(const StrokeSegment& seg, int end, StrokeState* ss) {
  const RoundPen* pen = ss->pen;
  if (!pen) return IMMD_OK;
  double x = end ? seg.p1x : seg.p0x, y = end ? seg.p1y : seg.p0y;
  LONG cx, cy;
  if (seg.fixed) {
    cx = static_cast<LONG>(static_cast<int64_t>(x * 65536.0) >> 12);
    cy = static_cast<LONG>(static_cast<int64_t>(y * 65536.0) >> 12);
  } else {
    if (!(x >= -kFixedRange && x <= kFixedRange && y >= -kFixedRange && y <= kFixedRange)) return IMMD_OK;
    cx = static_cast<LONG>(x * 16.0);
    cy = static_cast<LONG>(y * 16.0);
  }
  const ClipRegionData* clip = &ss->gs->clip;
  LONG box[4] = {cx - pen->W, cx + pen->W, cy - pen->R, cy + pen->R};
  LONG rel = TrapezoidBoxRelation(box, clip->box, clip->simple);
  if (rel == 1) return IMMD_OK;
  Scan* s = &ss->page->scan;
  if (rel == 0) return PenProfileTrapezoids(cx, cy, pen, s);
  return PenProfileTrapezoidsClipped(cx, cy, pen, clip, s);
}

// ---- span union ---------------------------------------------------------------------

namespace {

constexpr LONG kFirstCapacity = 4;

UnionRow* NewRow(LONG capacity) {
  return static_cast<UnionRow*>(Alloc(offsetof(UnionRow, iv) + 4 * uint64_t(capacity)));
}

}  // namespace

IMMDResult MergeInterval(UnionRow** rowp, WORD a, WORD b) {
  UnionRow* row = *rowp;
  LONG n = row->count;
  // The first interval that reaches a (or ends just before it) and the last that
  // starts at or before b + 1: everything between merges with [a, b].
  LONG lo = 0, hi = n;
  while (lo < hi) {
    LONG mid = (lo + hi) / 2;
    if (LONG{row->iv[mid][1]} + 1 < a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  LONG i = lo;
  LONG j = i;
  while (j < n && LONG{row->iv[j][0]} <= LONG{b} + 1) ++j;
  --j;
  if (j >= i) {
    WORD first = row->iv[i][0] < a ? row->iv[i][0] : a;
    WORD last = row->iv[j][1] > b ? row->iv[j][1] : b;
    row->iv[i][0] = first;
    row->iv[i][1] = last;
    LONG removed = j - i;
    if (removed > 0) {
      std::memmove(row->iv[i + 1], row->iv[j + 1], 4 * static_cast<size_t>(n - j - 1));
      row->count = n - removed;
    }
    return IMMD_OK;
  }
  if (n == row->capacity) {
    UnionRow* bigger = NewRow(2 * row->capacity);
    if (!bigger) return IMMD_ERR_MEMORY;
    std::memcpy(bigger, row, offsetof(UnionRow, iv) + 4 * static_cast<size_t>(n));
    bigger->capacity = 2 * row->capacity;
    Free(row);
    *rowp = row = bigger;
  }
  std::memmove(row->iv[i + 1], row->iv[i], 4 * static_cast<size_t>(n - i));
  row->iv[i][0] = a;
  row->iv[i][1] = b;
  row->count = n + 1;
  return IMMD_OK;
}

IMMDResult SpanUnion(LONG x0, LONG x1, LONG y, void* p) {
  auto* page = static_cast<Page*>(p);
  // The same bounds the span records have.
  if (y < 0 || x0 < 0 || x1 < x0 || x1 > 0xFFFF || x1 >= page->keptWidth) return IMMD_ERR_PARAM;
  if (y / page->bandHeight >= page->slotCount) return IMMD_ERR_PARAM;
  SpanUnionData* u = page->strokeUnion;
  if (!u) {
    u = static_cast<SpanUnionData*>(Alloc(sizeof(SpanUnionData)));
    if (!u) return IMMD_ERR_MEMORY;
    u->rowCount = page->slotCount * page->bandHeight;
    u->rows = static_cast<UnionRow**>(Alloc(sizeof(UnionRow*) * uint64_t(u->rowCount)));
    if (!u->rows) {
      Free(u);
      return IMMD_ERR_MEMORY;
    }
    u->first = u->rowCount;
    u->last = -1;
    page->strokeUnion = u;
  }
  UnionRow*& row = u->rows[y];
  if (!row) {
    row = NewRow(kFirstCapacity);
    if (!row) return IMMD_ERR_MEMORY;
    row->capacity = kFirstCapacity;
    row->count = 1;
    row->iv[0][0] = static_cast<WORD>(x0);
    row->iv[0][1] = static_cast<WORD>(x1);
    if (y < u->first) u->first = y;
    if (y > u->last) u->last = y;
    return IMMD_OK;
  }
  return MergeInterval(&row, static_cast<WORD>(x0), static_cast<WORD>(x1));
}

IMMDResult RectUnion(LONG x0, LONG x1, LONG y0, LONG y1, void* page) {
  for (LONG y = y0; y <= y1; ++y) {
    IMMDResult r = SpanUnion(x0, x1, y, page);
    if (r != IMMD_OK) return r;
  }
  return IMMD_OK;
}

void FreeSpanUnion(Page* page) {
  SpanUnionData* u = page->strokeUnion;
  if (!u) return;
  for (LONG y = u->first; y <= u->last; ++y) Free(u->rows[y]);
  Free(u->rows);
  Free(u);
  page->strokeUnion = nullptr;
}

namespace {

IMMDResult SendRecord(SpanRecord* rec, LONG band, Page* page) {
  BandSlot* slot = &page->slots[band];
  IMMDResult r = EnsureBandList(slot, band, page);
  if (r == IMMD_OK) r = PrepareState(slot, band * page->bandHeight, page);
  if (r == IMMD_OK) r = ReserveRelease(&slot->chain);
  if (r == IMMD_OK) r = DlSpans(slot->list, rec, page->out);
  if (r != IMMD_OK) {
    Free(rec);
    return r;
  }
  StoreRelease(rec, &slot->chain);
  return IMMD_OK;
}

}  // namespace

IMMDResult EmitSpanUnion(Page* page) {
  SpanUnionData* u = page->strokeUnion;
  if (!u) return IMMD_OK;
  IMMDResult result = IMMD_OK;
  LONG bh = page->bandHeight;
  LONG y = u->first;
  while (y <= u->last) {
    LONG band = y / bh;
    LONG end = (band + 1) * bh - 1 < u->last ? (band + 1) * bh - 1 : u->last;
    // Count the band's intervals; records hold at most 64 of them.
    uint64_t total = 0;
    for (LONG k = y; k <= end; ++k)
      if (u->rows[k]) total += static_cast<uint64_t>(u->rows[k]->count);
    SpanRecord* rec = nullptr;
    bool bandFailed = false;
    for (; y <= end; ++y) {
      UnionRow* row = u->rows[y];
      if (!row) continue;
      for (LONG i = 0; i < row->count && !bandFailed; ++i) {
        if (!rec) {
          DWORD count = total < kSpansPerRecord ? static_cast<DWORD>(total) : kSpansPerRecord;
          rec = static_cast<SpanRecord*>(Alloc(SpanRecordBytes(count)));
          if (!rec) {
            FreeSpanUnion(page);
            return IMMD_ERR_MEMORY;
          }
          total -= count;
        }
        WORD* sp = rec->spans[rec->count++];
        sp[0] = static_cast<WORD>(y - band * bh);
        sp[1] = row->iv[i][0];
        sp[2] = static_cast<WORD>(row->iv[i][1] - row->iv[i][0] + 1);
        if (rec->count == kSpansPerRecord) {
          IMMDResult r = SendRecord(rec, band, page);
          rec = nullptr;
          if (r != IMMD_OK) {
            // The band's other spans are dropped; the first failure is kept.
            if (result == IMMD_OK) result = r;
            bandFailed = true;
          }
        }
      }
      Free(row);
      u->rows[y] = nullptr;
    }
    if (rec && rec->count > 0) {
      IMMDResult r = SendRecord(rec, band, page);
      if (r != IMMD_OK && result == IMMD_OK) result = r;
    } else {
      Free(rec);
    }
  }
  FreeSpanUnion(page);
  return result;
}

bool UnionRop(DWORD rop) {
  switch (rop & 0xFF) {
    case 0x05:
    case 0x50:
    case 0x55:
    case 0x5A:
    case 0x5F:
    case 0xA5:
    case 0xF5: return true;
    default: return false;
  }
}

void SetupStroke(GState* state, Page* page) {
  SetupFill(state, page);
  // Decided by the reduced operation: a requested 0xF0 on a white pattern reduces to
  // 0xFF and needs no union, a requested 0x5A on black reduces to 0x55 and does.
  if (UnionRop(page->setup.rop)) {
    page->scan.span = &SpanUnion;
    page->scan.block = &RectUnion;
    page->scan.user = page;
  }
}

}  // namespace immd
