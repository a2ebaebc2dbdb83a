// Record classes: the common constructor rules (sizes, bodies, moves), the kinds'
// constructors, Decode and Play, and the factory with its one table of kinds.
#include "kl/bytes.h"
#include "records.h"

#include <cstring>

#include "heap.h"
#include "points.h"
#include "rect.h"
#include "slotcache.h"

namespace jc {

namespace {

void WrI32(BYTE* p, LONG v) { std::memcpy(p, &v, 4); }
// Rectangles in a record can lie at any byte offset, so they are copied out and back rather than
// used through a RECT pointer.
RECT RdRect(const BYTE* p) { RECT r; std::memcpy(&r, p, sizeof r); return r; }
void WrRect(BYTE* p, const RECT& r) { std::memcpy(p, &r, sizeof r); }

// Adds the placement to the i32 pair at p.
void MovePair(BYTE* p, LONG dx, LONG dy) {
  WrI32(p, AddWrap(KLReadI32(p), dx));
  WrI32(p + 4, AddWrap(KLReadI32(p + 4), dy));
}
void MoveRect(BYTE* p, LONG dx, LONG dy) {
  RECT r = RdRect(p);
  RectOffset(r, dx, dy);
  WrRect(p, r);
}

// The clip argument of a record with an optional clip rectangle: the copy when its
// size is positive, "no clip" for 0, "previous clip" for a negative size.
const RECT* ClipArgument(LONG clipSize, const RECT* copy) {
  // The returned pointer is the caller's own copy, so the record must live until the module's call
  // returns. A size of 16 gives the copy, 0 the "no clip" code and -1 the "previous clip" code.
  if (clipSize > 0) return copy;
  return KlpmClipCode(clipSize == 0 ? KLPM_CLIP_NONE : KLPM_CLIP_RESTORE);
}

// Forgets the open new-style path, releasing what it was given on the last band.
void ForgetOpenPath(JobContext* job) {
  // The two ownership bits are set when a path's begin record hands over bodies with no table id.
  // Other bodies belong to the object table or still to their record and must not be released
  // here. Clearing the flags at the end makes a second call harmless.
  if (job->dwOpenPathFlags & KLRC_OPEN_OWNS_PEN) BodyObjectRelease(job->pOpenPathPen);
  if (job->dwOpenPathFlags & KLRC_OPEN_OWNS_BRUSH) BodyObjectRelease(job->pOpenPathBrush);
  job->pOpenPath = nullptr;
  job->pOpenPathPen = nullptr;
  job->pOpenPathBrush = nullptr;
  job->dwOpenPathFlags = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// PlayRecord

PlayRecord::PlayRecord(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixedSize, DWORD flags)
    : job_(job), page_(page), bytes_(bytes), limit_(limit), size_(fixedSize), flags_(flags) {
  // A constructor cannot stop the derived ones from running, so the failure is kept in bad_, which
  // they test before they read further fields.
  if (fixedSize > limit) bad_ = true;
}

WORD PlayRecord::kind() const { return KLReadU16(bytes_); }

// Takes n in 64 bits so that a sum of two sizes from the record is tested before it is cut to a
// DWORD. When it does not fit, size_ stays as it was.
bool PlayRecord::Grow(unsigned long long n) {
  if (!Fits(n)) {
    bad_ = true;
    return false;
  }
  size_ += static_cast<DWORD>(n);
  return true;
}

bool PlayRecord::Limiting() const {
  const WORD layout = job_->Settings.Private.wLayout;
  // Both bits are needed: a layout of 0x0009 limits the points, 0x0008 or 0x0001 alone does not.
  return (layout & 0x0008) && (layout & 0x0001);
}

// The row is looked up at each call, and the Play methods treat a null result as a failure.
PageModuleOps* PlayRecord::Ops() const { return JobContextRow(job_, job_->lRowInUse); }

void PlayRecord::Drop(BodyRef& ref) {
  // An object with id 0 belongs to this record alone. One with an id is held by the object table
  // and may serve later records, so it is just forgotten here.
  if (ref.id == 0 && ref.object) BodyObjectRelease(ref.object);
  ref.object = nullptr;
}

void PlayRecord::Take(BodyKind kind, ObjectRef r, BodyRef& ref, bool mask) {
  // Nothing is read and size_ does not advance, so size_ does not cover the bodies of a record
  // that was merely scanned.
  if (bad_ || Scanning()) return;
  // Inside an old-style path bodies are only passed over.
  if (job_->dwPathDepth != 0) {
    // A positive r is the byte size of a body stored in the record. References take no bytes, so
    // there is nothing to pass over for them.
    if (r > 0) Grow(static_cast<unsigned long long>(r));
    return;
  }
  // Zero means no body; a negative value refers to a body that an earlier record stored in the
  // table.
  if (r < 1) {
    ref.id = KljRefId(r);
    if (r != 0) {
      ref.object = NewestVersion(ObjectTableGet(job_->apTable[kind], ref.id));
      // A missing reference does not make the record bad. It is noted on the reference and on the
      // record, which goes on without the object.
      if (!ref.object) ref.unresolved = unresolved_ = true;
    }
    return;
  }
  if (kind == kBitmap && KljRefIsSideFile(r)) {
    const BYTE* name = End();
    // The search stops at the end of the record's bytes, so a name with no terminator makes the
    // record bad instead of being read past the limit.
    const void* nul = std::memchr(name, 0, limit_ - size_);
    if (!nul) {
      Bad();
      return;
    }
    // The terminator counts as well: a name of 5 characters takes 6 bytes. The name is passed over
    // even when no folder is set, so the parts behind it are still found.
    Grow(static_cast<const BYTE*>(nul) - name + 1ull);
    if (page_->pszSideFileFolder)
      ref.object = ReadSideFileBitmap(job_->hBodyHeap, reinterpret_cast<const char*>(name), page_->pszSideFileFolder,
                                      (page_->dwFlags & KLJP_DELETE) != 0);
    return;
  }
  const unsigned long long n = static_cast<unsigned long long>(r);
  if (!Fits(n)) {
    Bad();
    return;
  }
  BYTE* body = End();
  bool ok = false;
  // The body is checked before its id or any other field is used. A kind not listed here would
  // leave ok false and be refused.
  switch (kind) {
    case kPen: ok = CheckPenBody(body, n); break;
    case kBrush: ok = CheckBrushBody(body, n); break;
    case kGlyph: ok = CheckGlyphBody(body, n); break;
    case kBitmap: ok = CheckBitmapBody(body, n, mask); break;
  }
  if (!ok) {
    Bad();
    return;
  }
  // Advanced before the object is made, so that a memory or conversion failure below still leaves
  // size_ at the next part.
  size_ += static_cast<DWORD>(n);
  const DWORD id = KLReadU32(body) & KLPM_SLOT_MASK;
  const bool convert = kind == kBitmap && NeedsConversion(body);
  // A body with an id must outlive the view; a converted one gets a block of its own.
  ref.object = BodyObjectMake(job_->hBodyHeap, body, static_cast<DWORD>(n), id != 0 && !convert);
  if (!ref.object) {
    // Drawn without its body: the job learns of the memory failure.
    job_->dwStatus |= KLJST_MEMORY;
    return;
  }
  // A bitmap that cannot be converted is dropped, and the record goes on without it. Its id is not
  // taken over, so later references will not find this body.
  if (convert && !ConvertTo24(ref.object, job_->hBodyHeap)) {
    BodyObjectRelease(ref.object);
    ref.object = nullptr;
    return;
  }
  ref.id = id;
  if (id != 0) {
    // The store has three outcomes. Zero means the id was refused, and the record becomes the
    // owner. A negative result means an older version under this id is still there, which Place
    // replaces on the last band. Otherwise the table holds the object and Drop leaves it alone.
    const int stored = ObjectTableStore(job_->apTable[kind], ref.object, id);
    if (stored == 0) ref.id = 0;  // out of range: the record keeps it for itself
    if (stored < 0) ref.newer = true;
  }
}

void PlayRecord::Place(BodyKind kind, BodyRef& ref) {
  if (!ref.object) return;
  PageModuleOps* ops = Ops();
  SlotCache* cache = ops ? ops->Cache[kind].pCache : nullptr;
  DWORD inherited = 0;
  // On the last band a newer version replaces the older one, taking over its slot.
  if (ref.newer && LastBand()) {
    ObjectTable* table = job_->apTable[kind];
    BodyObject* old = ObjectTableGet(table, ref.id);
    if (old && old != ref.object) {
      ObjectTableRemoveOldest(table, ref.id);
      // The low bits of a body's id name a cache slot just when KLBO_SLOT is set. Otherwise 0
      // stands for "no slot", as slots count from 1.
      const DWORD slot = (old->dwFlags & KLBO_SLOT) ? BodyId(old) & KLPM_SLOT_MASK : 0;
      // Slot 1 is entry 0. The entry is also compared with the old object, since the slot may have
      // gone to another body in the meantime.
      if (cache && slot >= 1 && slot <= static_cast<DWORD>(cache->lInUse) &&
          SlotCacheEntries(cache)[slot - 1].pObject == old) {
        // The newer body takes the slot over, unless it holds one of its own already.
        if (ref.object->dwFlags & KLBO_SLOT) SlotCacheEntries(cache)[slot - 1].pObject = nullptr;
        else inherited = slot;
      }
      // Released after its table entry is gone and its cache entry is cleared or marked for
      // takeover, so that neither is left pointing at freed memory.
      BodyObjectRelease(old);
    }
    ref.newer = false;
  }
  // A body the record keeps for itself (no table entry) goes with the record: it is
  // drawn once and never left in a slot cache.
  SlotCachePlace(ref.id == 0 ? nullptr : cache, ref.object, inherited);
}

bool PlayRecord::TakeClipPart(LONG size, RECT* clip) {
  // Zero and negative sizes are clip codes without bytes; they succeed and leave the clip as it
  // was.
  if (size <= 0) return true;
  if (size != static_cast<LONG>(sizeof(RECT)) || !Fits(sizeof(RECT))) {
    Bad();
    return false;
  }
  // The clip is cut to the page before any placement, as rcPage is in page coordinates. A caller
  // that moves its record must offset this copy afterwards; the record's own bytes keep the
  // original.
  RectIntersect(*clip, RdRect(End()), page_->rcPage);
  size_ += sizeof(RECT);
  return true;
}

PenBrushRecord::~PenBrushRecord() {
  Drop(pen_);
  Drop(brush_);
}

void PenBrushRecord::TakePenAndBrush(size_t penField, size_t brushField) {
  // The pen is taken first because its body lies in front of the brush's: each call starts where
  // size_ stands after the one before.
  TakePen(KLReadI32(bytes_ + penField));
  TakeBrush(KLReadI32(bytes_ + brushField));
}

GlyphRecord::~GlyphRecord() { Drop(glyph_); }

void GlyphRecord::TakeGlyph(ObjectRef r) {
  Take(kGlyph, r, glyph_);
  // Glyphs too large for the printer's glyph memory are drawn once; the table keeps
  // the object under its id all the same.
  if (r > 0 && glyph_.object) {
    // The zero goes into the body's own id. glyph_.id keeps the table's number, so Drop still sees
    // a glyph held by the table and does not release it.
    const GlyphObj* g = reinterpret_cast<const GlyphObj*>(glyph_.object->pBody);
    if (static_cast<DWORD>(g->lWidth) > job_->dwGlyphLimitX || static_cast<DWORD>(g->lHeight) > job_->dwGlyphLimitY)
      SetBodyId(glyph_.object, 0);
  }
}

BitmapRecord::~BitmapRecord() {
  // Each body is judged on its own: a source held by the table can stand next to a brush that this
  // record owns.
  Drop(source_);
  Drop(mask_);
  Drop(brush_);
}

void BitmapRecord::TakeBitmap(ObjectRef r, BodyRef& ref, bool mask) { Take(kBitmap, r, ref, mask); }

RECT BitmapRecord::DestRect() const {
  const LONG x = KLReadI32(bytes_ + 2), y = KLReadI32(bytes_ + 6);
  // The record stores width and height, not a far corner: x = 100 with width 50 gives right = 150.
  // A negative width gives a right edge left of x.
  return RECT{x, y, AddWrap(x, KLReadI32(bytes_ + 10)), AddWrap(y, KLReadI32(bytes_ + 14))};
}
RECT BitmapRecord::SourceRect() const {
  const LONG x = KLReadI32(bytes_ + 30), y = KLReadI32(bytes_ + 34);
  return RECT{x, y, AddWrap(x, KLReadI32(bytes_ + 38)), AddWrap(y, KLReadI32(bytes_ + 42))};
}
double BitmapRecord::ScaleX() const {
  const LONG s = KLReadI32(bytes_ + 38);
  // Destination width over source width: 300 over 150 gives 2.0. A source width of 0 gives 0.0
  // instead of a division by zero.
  return s ? static_cast<double>(KLReadI32(bytes_ + 10)) / s : 0.0;
}
double BitmapRecord::ScaleY() const {
  const LONG s = KLReadI32(bytes_ + 42);
  return s ? static_cast<double>(KLReadI32(bytes_ + 14)) / s : 0.0;
}
// The operation is in the high byte of the word: 0xCCAA gives 0xCC.
BYTE BitmapRecord::Rop3() const { return static_cast<BYTE>(KLReadU16(bytes_ + 54) >> 8); }

// ---------------------------------------------------------------------------
// The kinds

namespace {

// Start-document, reset, page start and end, pass-through: nothing to draw.
class NoDrawRecord : public PlayRecord {
 public:
  NoDrawRecord(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PlayRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_) return;
    const WORD k = kind();
    if (k == KLJR_STARTDOC || k == KLJR_RESETPDEV) {
      // 382 + private size + extra bytes; the private part is always written whole.
      const WORD priv = KLReadU16(bytes + offsetof(StartDocRecord, Settings.Private));
      if (priv != KLDM_PRIVATE_SIZE) {
        Bad();
        return;
      }
      // The table asks for two bytes more than the fixed part, so that the private size could be
      // read. Those bytes belong to the private part, so size_ goes back before the whole part is
      // added; otherwise they would count twice.
      size_ = KLJR_STARTDOC_FIXED_SIZE;
      Grow(static_cast<unsigned long long>(priv) + KLReadU32(bytes + offsetof(StartDocRecord, dwExtraSize)));
    } else if (k == KLJR_PASSTHROUGH) {
      if (std::memcmp(bytes + offsetof(PassThroughRecord, szTag), KLJR_PASSTHROUGH_TAG, 6) != 0) {
        Bad();
        return;
      }
      // The payload follows the header. A count beyond the bytes at hand marks the record bad
      // inside Grow.
      Grow(KLReadU32(bytes + offsetof(PassThroughRecord, dwCount)));
    }
  }
  DWORD Play() override { return 1; }
};

class BeginPathRec : public PlayRecord {
 public:
  BeginPathRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PlayRecord(job, page, bytes, limit, fixed, flags) {
    // Counted while the record is made, so that the constructors of the records that follow
    // already see the open path and pass over their bodies.
    if (!bad_) ++job_->dwPathDepth;
  }
  DWORD Decode() override {
    // Depth 1 is the outermost path. A nested begin leaves the bounds alone, so its shapes add to
    // those of the path around it.
    if (job_->dwPathDepth == 1) RectSetEmpty(job_->rcPathBounds);
    return 1;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->BeginPath) return 0;
    const DWORD r = ops->BeginPath(job_, KLReadU32(bytes_ + offsetof(BeginPathRecord, dwPathKind)));
    // With a record list the depth is counted anew as the records are played. While streamed, the
    // constructor has just counted it, and a second step would leave the path open.
    if (page_->pRecords && r) ++job_->dwPathDepth;
    return r;
  }
};

class EndPathRec : public PenBrushRecord {
 public:
  EndPathRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PenBrushRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_) return;
    // Lowered before the bodies are taken, because Take passes over them at any depth but 0. So
    // the end of the outermost path gets its pen and brush and a nested end does not. It also
    // comes before the scanning test, to keep the depth in step with the begin records.
    if (job_->dwPathDepth) --job_->dwPathDepth;
    if (Scanning()) return;
    TakePenAndBrush(offsetof(EndPathRecord, lPenSize), offsetof(EndPathRecord, lBrushSize));
  }
  DWORD Decode() override {
    // The path shapes have been joining their bounds in the job; at the outermost end they become
    // the bounds of the record that does the painting.
    if (job_->dwPathDepth == 0) bounds_ = job_->rcPathBounds;
    return 1;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->EndPath) return 0;
    PlacePenAndBrush();
    const DWORD r = ops->EndPath(job_, KLReadU16(bytes_ + offsetof(EndPathRecord, wEndMode)),
                                 KLReadU16(bytes_ + offsetof(EndPathRecord, wMix)), Body(pen_), Body(brush_));
    // The counterpart of the step in the begin record's Play, made under the same pRecords test so
    // that the two stay balanced.
    if (page_->pRecords && job_->dwPathDepth) --job_->dwPathDepth;
    return r;
  }
};

class BeginNewPathRec : public PenBrushRecord {
 public:
  BeginNewPathRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PenBrushRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_) return;
    const LONG kind = KLReadI32(bytes + offsetof(BeginNewPathRecord, lPathKind));
    // Refused here because Play hands the kind straight to the module's BeginPath.
    if (kind < KLJ_PATH_STROKE || kind > KLJ_PATH_CLIP) {
      Bad();
      return;
    }
    if (Scanning()) return;
    TakePenAndBrush(offsetof(BeginNewPathRecord, lPenSize), offsetof(BeginNewPathRecord, lBrushSize));
  }
  DWORD Decode() override {
    bounds_ = RdRect(bytes_ + offsetof(BeginNewPathRecord, rclBounds));
    // The constructor leaves the recorded bounds unmoved, so the placement is added to this copy.
    RectOffset(bounds_, dx(), dy());
    return 1;
  }
  DWORD IsClipOnlyPath() override {
    return KLReadI32(bytes_ + offsetof(BeginNewPathRecord, lPathKind)) == KLJ_PATH_CLIP;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->BeginPath || !ops->SetClip) return 0;
    PlacePenAndBrush();
    // A path that was begun but not ended may still own bodies from the last band. They are
    // released before the fields are overwritten, or they would be lost.
    ForgetOpenPath(job_);
    // This points into the record's bytes, not to a copy. The end record reads the fill mode and
    // mix from there, so the bytes must stay in place until then.
    job_->pOpenPath = bytes_;
    job_->pOpenPathPen = pen_.object;
    job_->pOpenPathBrush = brush_.object;
    job_->dwOpenPathFlags = flags_;
    // Tests the recorded sizes rather than the objects, so a pen or brush that was named but could
    // not be had does not count as absent.
    if (KLReadI32(bytes_ + offsetof(BeginNewPathRecord, lPenSize)) == 0 &&
        KLReadI32(bytes_ + offsetof(BeginNewPathRecord, lBrushSize)) == 0)
      (void)ops->SetClip(job_, KlpmClipCode(KLPM_CLIP_RESET));
    const DWORD r = ops->BeginPath(job_, KLReadU32(bytes_ + offsetof(BeginNewPathRecord, lPathKind)));
    // Counted when the module has opened the path. After a failure the depth stays, and at depth 0
    // the path data records that follow are passed over.
    if (r) ++job_->dwPathDepth;
    // The record may be destroyed before the path's end is played, so on the last band it gives up
    // its bodies and clears its pointers to keep its destructor off them. On earlier bands it
    // keeps them for the next one.
    if (LastBand()) {
      // The path's end frees what this record owned.
      if (pen_.id == 0 && pen_.object) job_->dwOpenPathFlags |= KLRC_OPEN_OWNS_PEN;
      if (brush_.id == 0 && brush_.object) job_->dwOpenPathFlags |= KLRC_OPEN_OWNS_BRUSH;
      pen_.object = nullptr;
      brush_.object = nullptr;
    }
    return r;
  }
};

class EndNewPathRec : public PlayRecord {
 public:
  using PlayRecord::PlayRecord;
  DWORD Play() override {
    // An end without an open path has nothing to close.
    const BYTE* open = job_->pOpenPath;
    if (!open) return 1;
    PageModuleOps* ops = Ops();
    if (!ops || !ops->EndPath) return 0;
    // Moves the low byte of the fill mode into the second byte of the action: 2 becomes 0x0200.
    const DWORD action = static_cast<DWORD>(open[offsetof(BeginNewPathRecord, lFillMode)]) * 256;
    const DWORD r = ops->EndPath(job_, action, KLReadU16(open + offsetof(BeginNewPathRecord, wMix)),
                                 job_->pOpenPathPen ? job_->pOpenPathPen->pBody : nullptr,
                                 job_->pOpenPathBrush ? job_->pOpenPathBrush->pBody : nullptr);
    if (job_->dwPathDepth) --job_->dwPathDepth;
    // Comes after the module's call, which still uses the bodies this may release. It also runs
    // when that call failed, so a broken path does not stay open.
    ForgetOpenPath(job_);
    return r;
  }
};

class NewPathDataRec : public PlayRecord {
 public:
  NewPathDataRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PlayRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_ || Scanning()) return;
    const DWORD n = KLReadU32(bytes + offsetof(NewPathDataRecord, dwPointCount));
    unsigned long long b = 0;
    // 18 is the type of plain points, which serves for measuring and moving curves as well, since
    // their control points are stored the same way.
    if (!PointDataBytes(18, Wide(), n, End(), limit_ - size_, &b)) {
      Bad();
      return;
    }
    // Done before size_ grows, because End() must still give the start of the points.
    if (Moving()) MovePoints(18, Wide(), n, End(), dx(), dy(), Limiting() ? &page_->rcPage : nullptr);
    size_ += static_cast<DWORD>(b);
  }
  DWORD Play() override {
    // The path was not opened, so its data is left out and reported as done.
    if (job_->dwPathDepth == 0) return 1;
    PageModuleOps* ops = Ops();
    if (!ops || !ops->BeginPath || !ops->DrawObject || !ops->EndPath) return 0;
    const DWORD pdFlags = KLReadU32(bytes_ + offsetof(NewPathDataRecord, dwFlags));
    const DWORD n = KLReadU32(bytes_ + offsetof(NewPathDataRecord, dwPointCount));
    const bool wide = Wide();
    // The module is handed a path shape record made up here: kind at 0, type at 2, width flag at 4
    // and point count at 6. These are the offsets at which ShapeRec reads a real one.
    BYTE header[KLJR_PATHSHAPE_SIZE];
    const WORD kindWord = KLJR_PATHSHAPE, type = (pdFlags & KLJ_PD_BEZIERS) ? 1 : 18, ptFlags = wide ? 1 : 0;
    std::memcpy(header, &kindWord, 2);
    std::memcpy(header + 2, &type, 2);
    std::memcpy(header + 4, &ptFlags, 2);
    DWORD count = n;
    BYTE* points = bytes_ + KLJR_NEWPATHDATA_SIZE;
    DWORD r;
    if (pdFlags & KLJ_PD_BEGINSUBPATH) {
      r = ops->BeginPath(job_, 0);
      if (!r) return 0;
    } else {
      // The sub-path goes on from the previous batch's last point.
      if (wide) {
        points -= 8;
        WrI32(points, job_->ptLast.x);
        WrI32(points + 4, job_->ptLast.y);
      } else {
        points -= 4;
        // In the narrow form ptLast.x holds the four raw bytes of a point, x and y together, so
        // one write restores both.
        WrI32(points, job_->ptLast.x);
      }
      // The point put in front is drawn too: a batch of 3 that continues a sub-path goes to the
      // module as 4.
      ++count;
    }
    std::memcpy(header + 6, &count, 4);
    r = ops->DrawObject(job_, header, points, nullptr, nullptr, nullptr);
    if (pdFlags & KLJ_PD_ENDSUBPATH) {
      // A piece that failed fails the record, whatever the sub-path's end gives.
      const DWORD e = ops->EndPath(job_, (pdFlags & KLJ_PD_CLOSEFIGURE) ? 2 : 1, 0, nullptr, nullptr);
      r = r ? e : 0;
    }
    // An empty batch leaves ptLast alone, so the next one still continues from the last real
    // point.
    if (n > 0) {
      const BYTE* last = bytes_ + KLJR_NEWPATHDATA_SIZE + (n - 1ull) * (wide ? 8 : 4);
      if (wide) {
        job_->ptLast.x = KLReadI32(last);
        job_->ptLast.y = KLReadI32(last + 4);
      } else {
        // Keeps the packed pair as it is stored; ptLast.y is not used in this form. Batches of one
        // sub-path must therefore have the same width.
        job_->ptLast.x = KLReadI32(last);
      }
    }
    return r;
  }

 private:
  bool Wide() const { return !(KLReadU32(bytes_ + offsetof(NewPathDataRecord, dwFlags)) & KLJ_PD_POINTS16); }
};

class TextOutRec : public PlayRecord {
 public:
  TextOutRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PlayRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_ || Scanning()) return;
    const LONG extra = KLReadI32(bytes + offsetof(TextOutRecord, lExtraSize));
    const LONG clip = KLReadI32(bytes + offsetof(TextOutRecord, lClipSize));
    const LONG opaque = KLReadI32(bytes + offsetof(TextOutRecord, lOpaqueSize));
    const LONG glyphs = KLReadI32(bytes + offsetof(TextOutRecord, lGlyphSize));
    // The clip size is not tested here, since a negative one is a valid code for the previous
    // clip.
    if (extra < 0 || opaque < 0 || glyphs < 0) {
      Bad();
      return;
    }
    if (extra > 0) {
      // The order of the tests matters: the part must fit and hold its own header before the
      // rectangle count inside it is read to work out the exact size.
      if (!Fits(static_cast<DWORD>(extra)) || extra < static_cast<LONG>(sizeof(TextExtraPart)) ||
          static_cast<unsigned long long>(extra) !=
              KljTextExtraSize(KLReadU16(End() + offsetof(TextExtraPart, wExtraRectCount)))) {
        Bad();
        return;
      }
      // The parts stay in the page's bytes and are pointed to, so the moves below change them in
      // place. The clip is the exception: it is a copy.
      extra_ = End();
      size_ += static_cast<DWORD>(extra);
    }
    if (!TakeClipPart(clip, &clip_)) return;
    if (opaque > 0) {
      if (opaque != KLJ_TEXT_OPAQUE_SIZE || !Fits(KLJ_TEXT_OPAQUE_SIZE)) {
        Bad();
        return;
      }
      opaque_ = End();
      size_ += KLJ_TEXT_OPAQUE_SIZE;
    }
    if (glyphs > 0) {
      if (!Fits(static_cast<DWORD>(glyphs)) || glyphs < static_cast<LONG>(sizeof(TextGlyphPart))) {
        Bad();
        return;
      }
      const LONG minusN = KLReadI32(End());
      // The glyph count is stored negated: -5 means five glyphs. Widening before the sign change
      // lets even the smallest LONG be negated without overflow.
      const unsigned long long n = minusN < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(minusN)) : 0;
      if (minusN > 0 || static_cast<unsigned long long>(glyphs) != KljTextGlyphSize(n)) {
        Bad();
        return;
      }
      glyphs_ = End();
      size_ += static_cast<DWORD>(glyphs);
    }
    // The moves wait until the last part has been checked, so a record found bad has none of its
    // coordinates changed.
    if (!Moving()) return;
    MovePair(bytes + offsetof(TextOutRecord, x), dx(), dy());
    if (extra_) {
      const WORD m = KLReadU16(extra_ + offsetof(TextExtraPart, wExtraRectCount));
      for (WORD i = 0; i < m; ++i) MoveRect(extra_ + sizeof(TextExtraPart) + 16u * i, dx(), dy());
    }
    if (clip > 0) RectOffset(clip_, dx(), dy());
    if (opaque_) MoveRect(opaque_, dx(), dy());
    if (glyphs_) {
      const LONG minusN = KLReadI32(glyphs_);
      for (LONG i = 0; i < -static_cast<long long>(minusN); ++i)
        MovePair(glyphs_ + sizeof(TextGlyphPart) + 10u * static_cast<DWORD>(i) + offsetof(TextGlyph, x), dx(), dy());
    }
  }
  DWORD Decode() override {
    bounds_ = RdRect(bytes_ + offsetof(TextOutRecord, rclBackground));
    // The background rectangle is not among the parts moved by the constructor, so the placement
    // is added here.
    RectOffset(bounds_, dx(), dy());
    return 1;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->TextOut) return 0;
    return ops->TextOut(job_, bytes_, extra_, ClipArgument(KLReadI32(bytes_ + offsetof(TextOutRecord, lClipSize)), &clip_),
                        opaque_, glyphs_);
  }

 private:
  BYTE* extra_ = nullptr;
  BYTE* opaque_ = nullptr;
  BYTE* glyphs_ = nullptr;
  RECT clip_{0, 0, 0, 0};
};

class DrawGlyphBmpRec : public GlyphRecord {
 public:
  DrawGlyphBmpRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : GlyphRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_ || Scanning()) return;
    TakeGlyph(KLReadI32(bytes + offsetof(DrawGlyphBmpRecord, lGlyphSize)));
    // Taking the glyph may have marked the record bad, so that is tested again before its position
    // is changed.
    if (!bad_ && Moving()) MovePair(bytes + offsetof(DrawGlyphBmpRecord, x), dx(), dy());
  }
  DWORD Decode() override {
    if (!glyph_.object) return 1;
    const GlyphObj* g = reinterpret_cast<const GlyphObj*>(glyph_.object->pBody);
    const LONG x = KLReadI32(bytes_ + offsetof(DrawGlyphBmpRecord, x)), y = KLReadI32(bytes_ + offsetof(DrawGlyphBmpRecord, y));
    // The constructor has already moved x and y, so no placement is added: x = 200 and a glyph 24
    // wide give right = 224.
    bounds_ = RECT{x, y, AddWrap(x, g->lWidth), AddWrap(y, g->lHeight)};
    return 1;
  }
  DWORD Play() override {
    // A glyph that could not be had is left out; the page goes on.
    if (!glyph_.object) return 1;
    PageModuleOps* ops = Ops();
    if (!ops || !ops->DrawBitImage) return 0;
    // The glyph gets its place in the cache before the module is given its body.
    Place(kGlyph, glyph_);
    return ops->DrawBitImage(job_, bytes_, Body(glyph_));
  }
};

// Point data at a fixed offset: ShapeRecord (with clip and bodies) and PathShapeRecord.
class ShapeRec : public PenBrushRecord {
 public:
  // pointsAt_ keeps the start of the points, because End() moves on as the points, clip and bodies
  // are taken.
  ShapeRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PenBrushRecord(job, page, bytes, limit, fixed, flags), pointsAt_(fixed) {
    if (bad_ || Scanning()) return;
    const bool shape = kind() == KLJR_SHAPE;
    const unsigned long long n =
        shape ? static_cast<unsigned long long>(KLReadI32(bytes + offsetof(ShapeRecord, lPointCount)))
              : KLReadU32(bytes + offsetof(PathShapeRecord, dwPointCount));
    // A negative count has become a huge 64-bit value above; it is refused here, before n is used.
    if (shape && KLReadI32(bytes + offsetof(ShapeRecord, lPointCount)) < 0) {
      Bad();
      return;
    }
    unsigned long long b = 0;
    if (!PointDataBytes(Type(), Wide(), n, End(), limit_ - size_, &b)) {
      Bad();
      return;
    }
    if (Moving()) MovePoints(Type(), Wide(), n, End(), dx(), dy(), Limiting() ? &page_->rcPage : nullptr);
    size_ += static_cast<DWORD>(b);
    // A path shape ends with its points. A shape goes on with the clip, the pen and the brush, in
    // that order.
    if (!shape) return;
    const LONG clip = KLReadI32(bytes + offsetof(ShapeRecord, lClipSize));
    if (!TakeClipPart(clip, &clip_)) return;
    if (clip > 0 && Moving()) RectOffset(clip_, dx(), dy());
    TakePenAndBrush(offsetof(ShapeRecord, lPenSize), offsetof(ShapeRecord, lBrushSize));
  }
  DWORD Decode() override {
    bounds_ = PointBounds(Type(), Wide(), Count(), bytes_ + pointsAt_);
    // Path shapes add their bounds to the job's. The end of the outermost path takes the sum as
    // its own.
    if (kind() == KLJR_PATHSHAPE) RectUnion(job_->rcPathBounds, job_->rcPathBounds, bounds_);
    return 1;
  }
  DWORD Play() override {
    const bool shape = kind() == KLJR_SHAPE;
    // A path shape outside a path has nothing to join, so it is left out without failing the page.
    if (!shape && job_->dwPathDepth == 0) return 1;
    PageModuleOps* ops = Ops();
    if (!ops || !ops->DrawObject) return 0;
    // No pen, brush or clip: the shape just joins the open path, and the path's end brings the
    // bodies to paint it with.
    if (!shape) return ops->DrawObject(job_, bytes_, bytes_ + pointsAt_, nullptr, nullptr, nullptr);
    PlacePenAndBrush();
    return ops->DrawObject(job_, bytes_, bytes_ + pointsAt_, Body(pen_), Body(brush_),
                           ClipArgument(KLReadI32(bytes_ + offsetof(ShapeRecord, lClipSize)), &clip_));
  }

 private:
  DWORD Type() const { return KLReadU16(bytes_ + 2); }
  // Both kinds keep type, flags and count at offsets 2, 4 and 6, so these readers serve either.
  bool Wide() const { return KLReadU16(bytes_ + 4) & KLJ_SHAPE_POINTS32; }
  unsigned long long Count() const { return KLReadU32(bytes_ + 6); }
  DWORD pointsAt_;
  RECT clip_{0, 0, 0, 0};
};

class BitBltRec : public BitmapRecord {
 public:
  BitBltRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : BitmapRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_ || Scanning()) return;
    // Source, mask and brush lie behind the header in this order. If one is bad, the calls after
    // it return at once.
    TakeBitmap(KLReadI32(bytes + offsetof(BitBltRecord, lSourceSize)), source_, false);
    TakeBitmap(KLReadI32(bytes + offsetof(BitBltRecord, lMaskSize)), mask_, true);
    TakeBrush(KLReadI32(bytes + offsetof(BitBltRecord, lBrushSize)));
    if (!bad_ && Moving()) MovePair(bytes + offsetof(BitBltRecord, lDestLeft), dx(), dy());
  }
  DWORD Decode() override {
    // The constructor has already moved the destination, so these bounds include the placement.
    bounds_ = DestRect();
    // The page's image merger lists the blits of photographs; the controller's own
    // records are never merged.
    if (page_->pMerger && !own_ && source_.object) (void)ImageMergerAdd(page_->pMerger, this);
    return 1;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->BitBlt) return 0;
    Place(kBitmap, source_);
    Place(kBitmap, mask_);
    Place(kBrush, brush_);
    // A null picture, whether from no merged image or from a failed rendering, leads to the plain
    // blit of the recorded source below.
    if (BYTE* picture = merge_.image ? MergedImageRender(merge_.image, this) : nullptr) {
      // The record's part of the corrected picture, drawn whole into the recorded
      // destination: while the module draws, the source rectangle is the picture's
      // and so is the source size (a module checks the body against it).
      constexpr size_t kSize = offsetof(BitBltRecord, lSourceSize), kRect = offsetof(BitBltRecord, lSrcLeft);
      BYTE savedSize[4], savedRect[16];
      std::memcpy(savedSize, bytes_ + kSize, sizeof savedSize);
      std::memcpy(savedRect, bytes_ + kRect, sizeof savedRect);
      const BitmapObj* h = reinterpret_cast<const BitmapObj*>(picture);
      WrI32(bytes_ + kSize, static_cast<LONG>(sizeof(BitmapObj) + h->lImageSize));
      // With left and top at 0 the rectangle's right and bottom equal the picture's width and
      // height, which is what the record's last two source fields hold.
      WrRect(bytes_ + kRect, RECT{0, 0, merge_.rendered.right, merge_.rendered.bottom});
      const DWORD r = ops->BitBlt(job_, bytes_, picture, Body(mask_), Body(brush_));
      // The recorded values go back before returning, since the next band plays the same bytes and
      // SourceRect and the scales read them.
      std::memcpy(bytes_ + kSize, savedSize, sizeof savedSize);
      std::memcpy(bytes_ + kRect, savedRect, sizeof savedRect);
      MergedImageFreePicture(picture);
      return r;
    }
    return ops->BitBlt(job_, bytes_, Body(source_), Body(mask_), Body(brush_));
  }
};

class ClipRec : public PlayRecord {
 public:
  ClipRec(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags)
      : PlayRecord(job, page, bytes, limit, fixed, flags) {
    if (bad_) return;
    const LONG k = Kind();
    // There is no scanning test before this, so a clip record is checked and measured in full even
    // when the page is merely scanned.
    if (k != KLJ_CLIP_NONE && k != KLJ_CLIP_RECT && k != KLJ_CLIP_PATH) {
      Bad();
      return;
    }
    if (k >= 0) flags_ |= KLRC_CLIP_SET;
    if (k == KLJ_CLIP_RECT) {
      if (!Fits(sizeof(RECT))) {
        Bad();
        return;
      }
      const RECT r = RdRect(End());
      // A reversed rectangle is refused; an empty one, with left equal to right, is accepted here
      // and left to Play.
      if (r.left > r.right || r.top > r.bottom) {
        Bad();
        return;
      }
      size_ += sizeof(RECT);
    }
  }
  DWORD Decode() override {
    // The bounds are the printable area within the page, whatever rectangle the record names.
    RECT all{0, 0, static_cast<LONG>(job_->Settings.dwPrintableWidth), static_cast<LONG>(job_->Settings.dwPrintableLength)};
    RectIntersect(bounds_, all, page_->rcPage);
    RectOffset(bounds_, dx(), dy());
    return 1;
  }
  DWORD Play() override {
    PageModuleOps* ops = Ops();
    if (!ops || !ops->SetClip) return 0;
    const LONG k = Kind();
    // A negative kind carries no rectangle; the module is asked for its previous clip.
    if (k < 0) return ops->SetClip(job_, KlpmClipCode(KLPM_CLIP_RESTORE));
    if (k > 0) {
      // Both rectangles are in page coordinates here; the placement is added further down.
      if (!RectIntersect(clip_, RdRect(bytes_ + KLJR_CLIP_SIZE), page_->rcPage)) {
        // Off the page: nothing after it draws until the clip is set anew, on
        // both roads.
        flags_ |= KLRC_CLIP_MISS;
        return 1;
      }
      // On a banded page the mark stays until the band test below has decided.
      if (!Banded()) flags_ &= ~KLRC_CLIP_MISS;
    } else {
      RECT all{0, 0, static_cast<LONG>(job_->Settings.dwPrintableWidth),
               static_cast<LONG>(job_->Settings.dwPrintableLength)};
      if (!RectIntersect(clip_, all, page_->rcPage)) return 1;
    }
    // clip_ is worked out afresh at each Play, so the offset does not add up from band to band.
    RectOffset(clip_, dx(), dy());
    if (Banded()) {
      RECT meet;
      // The band test uses the moved clip, as rcBand is compared after the placement. A miss marks
      // the record and the page, and the module is not called.
      if (!RectIntersect(meet, clip_, page_->rcBand)) {
        flags_ |= KLRC_CLIP_MISS;
        page_->dwFlags |= KLJP_OUTSIDE_BAND;
        return 1;
      }
      // Clears a miss left by an earlier band, as the same record may meet this one.
      flags_ &= ~KLRC_CLIP_MISS;
    }
    // The module gets the whole clip, not its part within the band; meet served for the test
    // alone.
    return ops->SetClip(job_, &clip_);
  }

 private:
  LONG Kind() const { return KLReadI32(bytes_ + offsetof(ClipRecord, lClipKind)); }
  RECT clip_{0, 0, 0, 0};
};

template <typename T>
PlayRecord* Make(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixed, DWORD flags) {
  // The record comes from the job's record heap, so it must be given back through DestroyRecord
  // and not with delete.
  return HeapMake<T>(job->hRecordHeap, job, page, bytes, limit, fixed, flags);
}

// The one table of the record kinds: fixed header size, class flags, constructor.
struct KindEntry {
  // fixed is the number of bytes that must be present before the constructor runs, so it must
  // cover the fields the constructor reads without a test of its own.
  WORD kind;
  DWORD fixed;
  DWORD flags;
  PlayRecord* (*make)(JobContext*, JobPage*, BYTE*, DWORD, DWORD, DWORD);
};
// A new kind needs a line here, or MakeRecord refuses it. Shapes and path shapes share a class,
// which tells them apart by the kind word.
constexpr KindEntry kKinds[] = {
    {KLJR_STARTDOC, KLJR_STARTDOC_FIXED_SIZE + 2, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_STARTDOC_ALT1, 2, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_STARTDOC_ALT2, 2, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_STARTPAGE, KLJR_STARTPAGE_SIZE, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_ENDPAGE, KLJR_ENDPAGE_SIZE, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_RESETPDEV, KLJR_STARTDOC_FIXED_SIZE + 2, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_PASSTHROUGH, KLJR_PASSTHROUGH_HEADER_SIZE, KLRC_NO_DRAW, Make<NoDrawRecord>},
    {KLJR_BEGINPATH, KLJR_BEGINPATH_SIZE, KLRC_OLD_PATH, Make<BeginPathRec>},
    {KLJR_ENDPATH, KLJR_ENDPATH_SIZE, KLRC_OLD_PATH | KLRC_PATH_END, Make<EndPathRec>},
    {KLJR_BEGINNEWPATH, KLJR_BEGINNEWPATH_SIZE, KLRC_NEW_PATH, Make<BeginNewPathRec>},
    {KLJR_ENDNEWPATH, KLJR_ENDNEWPATH_SIZE, KLRC_NEW_PATH | KLRC_PATH_END, Make<EndNewPathRec>},
    {KLJR_TEXTOUT, KLJR_TEXTOUT_SIZE, KLRC_TEXT, Make<TextOutRec>},
    {KLJR_DRAWGLYPHBMP, KLJR_DRAWGLYPHBMP_SIZE, KLRC_GLYPH, Make<DrawGlyphBmpRec>},
    {KLJR_SHAPE, KLJR_SHAPE_SIZE, KLRC_SHAPE, Make<ShapeRec>},
    {KLJR_PATHSHAPE, KLJR_PATHSHAPE_SIZE, KLRC_OLD_PATH, Make<ShapeRec>},
    {KLJR_NEWPATHDATA, KLJR_NEWPATHDATA_SIZE, KLRC_NEW_PATH, Make<NewPathDataRec>},
    {KLJR_BITBLT, KLJR_BITBLT_SIZE, KLRC_BITBLT, Make<BitBltRec>},
    {KLJR_CLIP, KLJR_CLIP_SIZE, 0, Make<ClipRec>},
};

const KindEntry* FindKind(WORD kind) {
  for (const KindEntry& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

bool KnownKind(WORD kind) { return FindKind(kind) != nullptr; }

void ResetPathState(JobContext* job) {
  // Comes first because it may release bodies that the open path still owns. This state lives in
  // the job, so without a reset an unfinished path would carry over into the records made next.
  ForgetOpenPath(job);
  job->dwPathDepth = 0;
  job->ptLast = POINTL{0, 0};
  RectSetEmpty(job->rcPathBounds);
}

static PlayRecord* MakeRecordAt(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit) {
  // Two bytes are the least from which the kind can be read.
  if (!job || !page || !bytes || limit < 2) return nullptr;
  const KindEntry* k = FindKind(KLReadU16(bytes));
  // An unknown kind and a header cut short both give null, before a constructor touches the bytes.
  if (!k || limit < k->fixed) return nullptr;
  PlayRecord* rec = k->make(job, page, bytes, limit, k->fixed, k->flags);
  // A record that turned bad halfway may already own bodies; destroying it lets its destructor
  // release them.
  if (rec && !rec->good()) {
    DestroyRecord(rec);
    return nullptr;
  }
  return rec;
}

PlayRecord* MakeRecord(JobContext* job, JobPage* page, DWORD offset) {
  // An offset at or beyond the file's end is refused first, since the subtraction below is
  // unsigned and would wrap to a huge limit.
  if (!page || !page->pView || offset >= page->dwFileSize) return nullptr;
  return MakeRecordAt(job, page, page->pView + offset, page->dwFileSize - offset);
}

PlayRecord* MakeOwnRecord(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit) {
  PlayRecord* rec = MakeRecordAt(job, page, bytes, limit);
  // The mark is set after the constructor has run, so constructors cannot rely on it. The blit's
  // Decode reads it to keep the record out of the image merger.
  if (rec) rec->SetOwn();
  return rec;
}

void DestroyRecord(PlayRecord* record) { HeapDestroyObject(record); }

}  // namespace jc
