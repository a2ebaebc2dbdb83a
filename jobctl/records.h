// The record classes of the page journal and their factory: one object per record of
// a mapped PageFile, pointing into the view. The constructor works out the record's
// size from its header (every part checked against the bytes left before it is read
// or moved), takes its bodies and moves its coordinates by the page's placement;
// Decode gives its bounds for band culling; Play calls the page module in use.
#pragma once

#include "kl/jobctx.h"
#include "bodies.h"
#include "merger.h"
#include "page.h"

namespace jc {

// Class flags.
#define KLRC_TEXT 0x0001u
#define KLRC_GLYPH 0x0002u
#define KLRC_SHAPE 0x0004u
#define KLRC_BITBLT 0x0008u
#define KLRC_OLD_PATH 0x0010u    // belongs to an old-style path
#define KLRC_NEW_PATH 0x0020u    // belongs to a new-style path
#define KLRC_PATH_END 0x0040u    // ends a path
#define KLRC_NO_DRAW 0x0080u     // draws nothing
#define KLRC_CLIP_SET 0x0100u    // sets the clip anew
#define KLRC_CLIP_MISS 0x0200u   // its clip missed the page or band (set by Play)

// Ownership of the open new-style path's bodies (kept beside its class flags in the
// JobContext once the opening record gave them up on the last band).
#define KLRC_OPEN_OWNS_PEN 0x00010000u
#define KLRC_OPEN_OWNS_BRUSH 0x00020000u

// One ObjectRef field of a record: the id it names or brought, and its body object.
// A field with id 0 owns its object (no table holds it).
struct BodyRef {
  DWORD id = 0;
  BodyObject* object = nullptr;
  bool newer = false;       // the body is a newer version of a table entry
  bool unresolved = false;  // a reference to an id no table entry holds
};

class PlayRecord {
 public:
  PlayRecord(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit, DWORD fixedSize, DWORD flags);
  virtual ~PlayRecord() = default;
  virtual DWORD Play() = 0;
  virtual DWORD Decode() { return 1; }
  virtual DWORD IsClipOnlyPath() { return 0; }
  virtual void TakePen(ObjectRef) {}
  virtual void TakeBrush(ObjectRef) {}
  virtual void TakeGlyph(ObjectRef) {}

  BYTE* bytes() const { return bytes_; }
  DWORD size() const { return size_; }
  DWORD flags() const { return flags_; }
  const RECT& bounds() const { return bounds_; }
  WORD kind() const;
  // False when the record cannot be made: a part reaches past the bytes left, or a
  // field contradicts the sizes (the page is bad).
  bool good() const { return !bad_; }
  // The controller's own records (page clip, frame, stamp) are never listed with the
  // image merger.
  void SetOwn() { own_ = true; }
  bool own() const { return own_; }
  // Whether a reference of this record named a body that no table holds.
  bool HasUnresolved() const { return unresolved_; }

 protected:
  // Grows the size by n when the bytes are there; otherwise marks the record bad.
  bool Grow(unsigned long long n);
  bool Fits(unsigned long long n) const { return !bad_ && size_ + n <= limit_; }
  BYTE* End() const { return bytes_ + size_; }
  bool Scanning() const { return (job_->dwStatus & KLJST_BLANK_SCAN) != 0; }
  bool Moving() const { return !Scanning() && (page_->ptOffset.x != 0 || page_->ptOffset.y != 0); }
  // Points are pulled back to the page rectangle with N-up and zoom both on.
  bool Limiting() const;
  LONG dx() const { return page_->ptOffset.x; }
  LONG dy() const { return page_->ptOffset.y; }
  PageModuleOps* Ops() const;
  bool Banded() const { return (job_->dwOptions & KLJO_BANDED) != 0; }
  bool LastBand() const { return (job_->dwOptions & KLJO_LAST_BAND) != 0; }
  void Bad() { bad_ = true; }
  // The clip rectangle part of a record, none for a size of 0 or less: taken into
  // *clip cut to the page. False (the record bad) for another size or one past the view.
  bool TakeClipPart(LONG size, RECT* clip);

  // Takes the body an ObjectRef field brings (bodies of kind `kind`; `mask` for a
  // blit mask). Marks the record bad when the body does not fit or does not agree
  // with its own sizes.
  void Take(BodyKind kind, ObjectRef r, BodyRef& ref, bool mask = false);
  // Places a field's body in the module's slot cache of its kind before Play.
  void Place(BodyKind kind, BodyRef& ref);
  static const void* Body(const BodyRef& ref) { return ref.object ? ref.object->pBody : nullptr; }
  // Releases an object the field owns.
  static void Drop(BodyRef& ref);

  JobContext* job_;
  JobPage* page_;
  BYTE* bytes_;
  DWORD limit_;  // bytes from the record's start to the end of the view
  DWORD size_;
  DWORD flags_;
  RECT bounds_{0, 0, 0, 0};
  bool bad_ = false;
  bool own_ = false;
  bool unresolved_ = false;
};

// Records with a pen and a brush field.
class PenBrushRecord : public PlayRecord {
 public:
  using PlayRecord::PlayRecord;
  ~PenBrushRecord() override;
  void TakePen(ObjectRef r) override { Take(kPen, r, pen_); }
  void TakeBrush(ObjectRef r) override { Take(kBrush, r, brush_); }

 protected:
  // Takes the pen and then the brush the record's fields at these offsets announce.
  void TakePenAndBrush(size_t penField, size_t brushField);
  // Places the pen and the brush before Play.
  void PlacePenAndBrush() {
    Place(kPen, pen_);
    Place(kBrush, brush_);
  }

  BodyRef pen_, brush_;
};

// Records with a glyph field.
class GlyphRecord : public PlayRecord {
 public:
  using PlayRecord::PlayRecord;
  ~GlyphRecord() override;
  void TakeGlyph(ObjectRef r) override;

 protected:
  BodyRef glyph_;
};

// Records with a source bitmap, a mask and a brush.
class BitmapRecord : public PlayRecord {
 public:
  using PlayRecord::PlayRecord;
  ~BitmapRecord() override;
  void TakeBrush(ObjectRef r) override { Take(kBrush, r, brush_); }
  virtual void TakeBitmap(ObjectRef r, BodyRef& ref, bool mask);

  // What the image merger reads of a blit.
  RECT DestRect() const;
  RECT SourceRect() const;
  // Destination size over source size per axis (0 for an empty source).
  double ScaleX() const;
  double ScaleY() const;
  BYTE Rop3() const;  // the high byte of the ROP4
  const BodyObject* SourceObject() const { return source_.object; }
  // The image merger's fields of a listed blit.
  MergeFields& Merge() { return merge_; }

 protected:
  BodyRef source_, mask_, brush_;
  MergeFields merge_{};
};

// The factory: the record at `offset` of the page's view, made in the record heap;
// NULL for a kind without a class, a record that cannot be made or no memory.
PlayRecord* MakeRecord(JobContext* job, JobPage* page, DWORD offset);
// A record of the controller's own (page clip, frame, stamp) on `limit` bytes it
// built; marked as its own.
PlayRecord* MakeOwnRecord(JobContext* job, JobPage* page, BYTE* bytes, DWORD limit);
void DestroyRecord(PlayRecord* record);

// Whether the factory has a class for this kind.
bool KnownKind(WORD kind);

// Sets the path depth, the open new-style path (releasing what it was given) and the
// last point back, at the start of every page and after every decode pass, so an
// unbalanced path on one page cannot change how later records are taken.
void ResetPathState(JobContext* job);

}  // namespace jc
