// Graphics states: the stack of a page (push, pop, the first state of a page), and
// the setters of line width, dashes, caps, joins, miter limit, colours, raster
// operations and image transparency.
#include <cstring>

#include "immdapi.h"
#include "rasterint.h"

namespace immd {

namespace {

constexpr float kFixedLimit = 16383.0f;

// Converts to 16.16 fixed point. Above kFixedLimit the result is -1, meaning no fixed form;
// callers pass non-negative values, so -1 cannot be a real one. 1.5 gives 0x18000, 16500 gives -1.
LONG Fixed(float v) { return v > kFixedLimit ? -1 : static_cast<LONG>(v * 65536.0f); }

// A pushed state shares the dash arrays of a state below, so they are freed only at the depth that
// allocated them. The pointers are cleared either way, which lets a copy drop shared arrays.
void FreeDashes(GState* s) {
  if (s->depth == s->dashOwnerDepth) {
    Free(s->dashes);
    Free(s->dashesFixed);
  }
  s->dashes = nullptr;
  s->dashesFixed = nullptr;
}

}  // namespace

// Fields not set here, such as link, depth and the dash pointers, are read later as zero or null,
// so Alloc must hand back zeroed memory.
GState* NewGState(IMMDInstance* instance) {
  auto* s = static_cast<GState*>(Alloc(sizeof(GState)));
  if (!s) return nullptr;
  s->keptWidth = instance->keptWidth;
  s->keptHeight = instance->keptHeight;
  IdentityMatrix(&s->matrix);
  s->hw = 0.5f;
  s->dashOn = 1;
  s->dashFixedFlag = 1;
  s->cap = 0;
  s->join = 2;
  s->miterLimit = 10;
  s->flatness = 1;
  s->hwMiter = 5;
  s->patternTransparency = 1;
  s->foreground = 0x000000;
  s->background = 0xFFFFFF;
  s->patternColourKind = 2;
  s->imageTransparency = 1;
  s->oneBitColour = 0x000000;
  s->zeroBitColour = 0xFFFFFF;
  s->rop = s->rop2 = 0xA8;
  s->lastScale = 1;
  // These must match the floats above: 0.5 is 0x8000 and 5 is 0x50000. The setters return early
  // when the float is unchanged, so a mismatch here would not be repaired by them.
  s->hwFixed = 0x8000;
  s->miterFixed = 0xA0000;
  s->flatnessFixed = 0x10000;
  s->hwMiterFixed = 0x50000;
  return s;
}

void FreeGState(GState* state, Page* page) {
  DiscardPath(&state->path, page);
  FreeClipRegion(state);
  FreeDashes(state);
  Free(state);
}

void FreeAllGStates(IMMDPageContainer* c) {
  while (c->top) {
    GState* below = c->top->link;
    FreeGState(c->top, c->page);
    c->top = below;
  }
}

}  // namespace immd

using namespace immd;

// Pushes a copy of the current state; the copy sees and extends the current path.
IMMDResult IMMDPushGState(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* top = TopState(h);
  if (!page || !top) return IMMD_ERR_PARAM;
  auto* copy = static_cast<GState*>(Alloc(sizeof(GState)));
  if (!copy) return IMMD_ERR_MEMORY;
  // The byte copy also brings pointers to what the state below owns. The ownership fields are
  // reset after it, and dashOwnerDepth stays as it was while depth grows, so freeing the copy
  // spares the shared dashes.
  std::memcpy(copy, top, sizeof(GState));
  copy->link = top;
  copy->depth = static_cast<WORD>(top->depth + 1);
  copy->path.firstOwn = nullptr;
  // The copy walks its parent's clip list and owns nothing of it.
  copy->clip.owned = nullptr;
  copy->clip.edges = nullptr;
  IMMDResult r = CopyOpenSubpath(copy, page);
  if (r != IMMD_OK) {
    Free(copy);
    return r;
  }
  h->page->top = copy;
  return IMMD_OK;
}

// Pops the current state. IMMD_ERR_GSTATE on the page's first state.
IMMDResult IMMDPopGState(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* top = TopState(h);
  if (!page || !top) return IMMD_ERR_PARAM;
  if (!top->link) return IMMD_ERR_GSTATE;
  h->page->top = top->link;
  FreeGState(top, page);
  return IMMD_OK;
}

// The two fixed forms leave the range separately: at miter limit 10, width 4000 gives hw 2000 with
// a valid hwFixed, but hwMiter is 20000, so hwMiterFixed becomes -1.
IMMDResult IMMDSetLineWidth(LONG width, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || width < 0) return IMMD_ERR_PARAM;
  float hw = static_cast<float>(width) * 0.5f;
  if (hw == s->hw) return IMMD_OK;
  s->hw = hw;
  s->hwFixed = Fixed(hw);
  s->hwMiter = hw * s->miterLimit;
  s->hwMiterFixed = Fixed(s->hwMiter);
  return IMMD_OK;
}

// Recomputes hwMiter from the current hw, as IMMDSetLineWidth does from the current limit, so the
// two can be set in either order.
IMMDResult IMMDSetMiterLimit(LONG limit, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || limit < 1) return IMMD_ERR_PARAM;
  float f = static_cast<float>(limit);
  if (f == s->miterLimit) return IMMD_OK;
  s->miterLimit = f;
  s->miterFixed = Fixed(f);
  s->hwMiter = s->hw * f;
  s->hwMiterFixed = Fixed(s->hwMiter);
  return IMMD_OK;
}

IMMDResult IMMDSetLineCap(WORD cap, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || cap > 2) return IMMD_ERR_PARAM;
  s->cap = cap;
  return IMMD_OK;
}

IMMDResult IMMDSetLineJoin(WORD join, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || join > 2) return IMMD_ERR_PARAM;
  s->join = join;
  return IMMD_OK;
}

namespace {

// The dash position `offset` units into the pattern.
void DashStart(GState* s, const LONG* d, WORD n, DWORD offset) {
  s->dashNext = 0;
  s->dashOn = 1;
  s->dashRemaining = 0;
  if (offset != 0) {
    // Up to 65535 lengths can add up to more than 32 bits. The sum must not be 0, as the remainder
    // below divides by it; IMMDSetLineDash refuses such arrays first.
    uint64_t sum = 0;
    for (WORD j = 0; j < n; ++j) sum += static_cast<uint64_t>(d[j]);
    uint64_t r = offset % sum;
    WORD j = 0;
    while (j < n && r >= static_cast<uint64_t>(d[j])) r -= static_cast<uint64_t>(d[j++]);
    // With {10, 5} and offset 12 the walk ends in entry 1 with r = 2: next wraps to 0, the odd
    // index means a gap, and 3 units of it remain.
    s->dashNext = static_cast<WORD>(j + 1 == n ? 0 : j + 1);
    s->dashOn = (j % 2 == 0) ? 1 : 0;
    s->dashRemaining = static_cast<float>(static_cast<uint64_t>(d[j]) - r);
  }
  // Without a fixed form the old value stays, so dashRemainingFixed has meaning only while
  // dashFixedFlag is 1.
  if (s->dashFixedFlag) s->dashRemainingFixed = static_cast<LONG>(s->dashRemaining * 65536.0f);
}

}  // namespace

// Sets the dash array (n lengths, 0 = solid) and the start offset into it.
// IMMD_ERR_PARAM for a missing array, a negative length or lengths that sum to 0.
IMMDResult IMMDSetLineDash(const LONG* dashes, WORD n, DWORD offset, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s) return IMMD_ERR_PARAM;
  if (n > 0 && !dashes) return IMMD_ERR_PARAM;
  if (n == 0) {
    if (s->dashCount == 0) return IMMD_OK;
    FreeDashes(s);
    s->dashCount = 0;
    s->dashNext = 0;
    s->dashOn = 1;
    s->dashRemaining = 0;
    s->dashFixedFlag = 1;
    s->dashRemainingFixed = 0;
    s->dashOwnerDepth = s->depth;
    return IMMD_OK;
  }
  bool positive = false;
  for (WORD j = 0; j < n; ++j) {
    if (dashes[j] < 0) return IMMD_ERR_PARAM;  // the stroker would walk backwards
    if (dashes[j] > 0) positive = true;
  }
  if (!positive) return IMMD_ERR_PARAM;

  // Equal lengths keep the arrays, even those shared with a state below, and change just this
  // state's start position.
  bool same = n == s->dashCount && s->dashes;
  for (WORD j = 0; same && j < n; ++j) same = static_cast<LONG>(s->dashes[j]) == dashes[j];
  if (same) {
    DashStart(s, dashes, n, offset);
    return IMMD_OK;
  }

  // Both arrays are built before the old ones are released, so a failed allocation leaves the
  // previous dashes in force.
  auto* f = static_cast<float*>(Alloc(4ull * n));
  if (!f) return IMMD_ERR_MEMORY;
  bool small = true;
  for (WORD j = 0; j < n; ++j) {
    f[j] = static_cast<float>(dashes[j]);
    // One longer entry drops the fixed form of the entire array; 32768 shifted left by 16 would no
    // longer fit a LONG.
    if (dashes[j] > 16383) small = false;
  }
  LONG* fixed = nullptr;
  if (small) {
    fixed = static_cast<LONG*>(Alloc(4ull * n));
    if (!fixed) {
      Free(f);
      return IMMD_ERR_MEMORY;
    }
    for (WORD j = 0; j < n; ++j) fixed[j] = dashes[j] << 16;
  }
  FreeDashes(s);
  s->dashOwnerDepth = s->depth;
  s->dashCount = n;
  s->dashes = f;
  s->dashesFixed = fixed;
  s->dashFixedFlag = small ? 1 : 0;
  DashStart(s, dashes, n, offset);
  return IMMD_OK;
}

IMMDResult IMMDSetColor(const DWORD* colour, WORD which, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || !colour) return IMMD_ERR_PARAM;
  if (which == 0) {
    s->foreground = *colour;
  } else {
    s->background = *colour;
  }
  return IMMD_OK;
}

IMMDResult IMMDSetLogicalFunc(WORD rop, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || rop > 255) return IMMD_ERR_PARAM;
  s->rop = rop;
  return IMMD_OK;
}

IMMDResult IMMDSetLogicalFunc2(WORD rop, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s || rop > 255) return IMMD_ERR_PARAM;
  s->rop2 = rop;
  return IMMD_OK;
}

// Sets imageTransparency and leaves the background colour alone, whatever the name suggests; mode
// is stored unchecked.
IMMDResult IMMDSetBackground(WORD mode, IMMDHandle h) {
  GState* s = TopState(h);
  if (!s) return IMMD_ERR_PARAM;
  s->imageTransparency = mode;
  return IMMD_OK;
}
