// The dialog template reader. A template is outside data (a resource module's
// RT_DIALOG resource): every field, string and item is read only after checking
// that it lies inside the template, strings must end inside it, and items start on
// the DWORD boundaries the format gives them.
#include "dlgtemplate.h"

#include "kl/bytes.h"

namespace kl::ui {
namespace {

class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool Word(WORD* v) {
    if (!KLRangeInside(at_, 2, n_)) return false;
    *v = KLReadU16(p_ + at_);
    at_ += 2;
    return true;
  }
  bool Dword(DWORD* v) {
    if (!KLRangeInside(at_, 4, n_)) return false;
    *v = KLReadU32(p_ + at_);
    at_ += 4;
    return true;
  }
  bool Short(short* v) {
    WORD w;
    if (!Word(&w)) return false;
    *v = static_cast<short>(w);
    return true;
  }
  bool Byte(BYTE* v) {
    if (!KLRangeInside(at_, 1, n_)) return false;
    *v = p_[at_++];
    return true;
  }
  // A terminated UTF-16 string that ends inside the template.
  bool String(std::u16string* s) {
    s->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      s->push_back(static_cast<char16_t>(c));
    }
  }
  // sz_Or_Ord: 0xFFFF and an ordinal, or a string (0x0000 alone: none).
  bool NameOrOrdinal(NameOrId* v) {
    WORD first;
    if (!KLRangeInside(at_, 2, n_)) return false;
    first = KLReadU16(p_ + at_);
    if (first == 0xFFFF) {
      at_ += 2;
      v->isId = true;
      return Word(&v->id);
    }
    v->isId = false;
    return String(&v->name);
  }
  bool Bytes(size_t len, std::vector<BYTE>* out) {
    if (!KLRangeInside(at_, len, n_)) return false;
    out->assign(p_ + at_, p_ + at_ + len);
    at_ += len;
    return true;
  }
  bool AlignDword() {
    size_t to = (at_ + 3) & ~static_cast<size_t>(3);
    if (to > n_) return false;
    at_ = to;
    return true;
  }
  bool AlignWord() {
    size_t to = (at_ + 1) & ~static_cast<size_t>(1);
    if (to > n_) return false;
    at_ = to;
    return true;
  }
  size_t Left() const { return n_ - at_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t at_ = 0;
};

bool Item(Reader& r, bool ex, DlgItem* it) {
  if (!r.AlignDword()) return false;
  if (ex) {
    if (!r.Dword(&it->helpId) || !r.Dword(&it->exStyle) || !r.Dword(&it->style)) return false;
  } else {
    if (!r.Dword(&it->style) || !r.Dword(&it->exStyle)) return false;
  }
  if (!r.Short(&it->x) || !r.Short(&it->y) || !r.Short(&it->cx) || !r.Short(&it->cy)) return false;
  if (ex) {
    if (!r.Dword(&it->id)) return false;
  } else {
    WORD id;
    if (!r.Word(&id)) return false;
    it->id = id;
  }
  if (!r.NameOrOrdinal(&it->cls) || !r.NameOrOrdinal(&it->title)) return false;
  WORD extra;
  if (!r.AlignWord() || !r.Word(&extra)) return false;
  // The regular form counts the size word in its size; the extended form does not.
  size_t bytes = ex ? extra : (extra >= 2 ? extra - 2u : 0u);
  std::vector<BYTE> data;
  if (!r.Bytes(bytes, &data)) return false;
  it->data.clear();
  if (extra) {
    const WORD total = static_cast<WORD>(data.size() + 2);
    it->data.push_back(static_cast<BYTE>(total));
    it->data.push_back(static_cast<BYTE>(total >> 8));
    it->data.insert(it->data.end(), data.begin(), data.end());
  }
  return true;
}

}  // namespace

bool ParseDialogTemplate(const BYTE* data, size_t size, DlgTemplate* out) {
  if (!data) return false;
  *out = DlgTemplate{};
  Reader r(data, size);
  WORD count = 0;
  if (size >= 4 && KLReadU16(data) == 1 && KLReadU16(data + 2) == 0xFFFF) {
    WORD version, signature;
    out->ex = true;
    if (!r.Word(&version) || !r.Word(&signature) || !r.Dword(&out->helpId) || !r.Dword(&out->exStyle) ||
        !r.Dword(&out->style))
      return false;
  } else {
    if (!r.Dword(&out->style) || !r.Dword(&out->exStyle)) return false;
  }
  if (!r.Word(&count) || !r.Short(&out->x) || !r.Short(&out->y) || !r.Short(&out->cx) || !r.Short(&out->cy))
    return false;
  if (!r.NameOrOrdinal(&out->menu) || !r.NameOrOrdinal(&out->cls) || !r.String(&out->title)) return false;
  if (out->style & 0x40L /* DS_SETFONT, also in DS_SHELLFONT */) {
    out->hasFont = true;
    if (!r.Word(&out->pointSize)) return false;
    if (out->ex && (!r.Word(&out->weight) || !r.Byte(&out->italic) || !r.Byte(&out->charset))) return false;
    if (!r.String(&out->face)) return false;
  }
  // An item takes at least 18 bytes: a count the rest cannot hold is refused early.
  if (static_cast<size_t>(count) * 18 > r.Left() + 3) return false;
  out->items.resize(count);
  for (DlgItem& it : out->items)
    if (!Item(r, out->ex, &it)) return false;
  return true;
}

const char16_t* ClassOfOrdinal(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return nullptr;
  }
}

}  // namespace kl::ui
