// The KPL command encoder: the compact switch, the number and name writers of the
// compact path form, path commands in either form, the code table and the piecewise
// text writer.
#include "vec_internal.h"

#include "klstr.h"

namespace vec {

namespace {

// The fifteen path names in code order 1..15; the code table lists them so.
constexpr const char* kCodes[15] = {"lG",   "bG",   "pG",   "mvpG", "lnpG", "bzpG",  "clpG", "bgpG",
                                    "enpG", "rrpG", "capG", "rG",   "eavpG", "efvpG", "drpG"};
constexpr char kCodeTable[] = "lGbGpGmvpGlnpGbzpGclpGbgpGenpGrrpGcapGrGeavpGefvpGdrpG";
// The terminating NUL is left out of the count, and 54 must match the length that CodeTable
// announces in its command.
static_assert(sizeof(kCodeTable) - 1 == 54);

constexpr BYTE kLeave = 0xF0;

DWORD Put(OutputChannel* ch, BYTE b) { return ch->WriteBYTE(ch, &b, 1); }

// The first nibble of a pair becomes the high half of the byte. An odd one waits in the Packing
// until the next call or until Name completes it.
void Nibble(OutputChannel* ch, Packing* p, BYTE n) {
  if (p->pending) {
    (void)Put(ch, static_cast<BYTE>(p->nibble << 4 | n));
    p->pending = false;
  } else {
    p->nibble = n;
    p->pending = true;
  }
}

}  // namespace

void Compact(JobContext* job, VectorContext* v, bool on) {
  OutputChannel* ch = Channel(job);
  // Written straight to the channel, because Kpl would call back here to switch the form off.
  if (on && !v->compact) {
    (void)ch->Printf(ch, GS "%l;1ecE", 1L);
    v->compact = 1;
  } else if (!on && v->compact) {
    (void)Put(ch, kLeave);
    v->compact = 0;
  }
}

void Numbers(OutputChannel* ch, Packing* p, int count, const LONG* values) {
  for (int i = 0; i < count; ++i) {
    LONG value = values[i];
    if (value == 0) {
      // Zero is the single nibble 5 with no magnitude after it; other values use classes 0..3, or
      // 8..11 when negative.
      Nibble(ch, p, 5);
      continue;
    }
    DWORD m = value < 0 ? static_cast<DWORD>(-value) : static_cast<DWORD>(value);
    // Four hex digits are enough, since a Compactable magnitude is at most 65534 (0xFFFE).
    int digits = m < 0x10 ? 1 : m < 0x100 ? 2 : m < 0x1000 ? 3 : 4;
    // For example -300 is 0x12C, three digits, so the class is 2 + 8 and the nibbles are A 1 2 C.
    Nibble(ch, p, static_cast<BYTE>((digits - 1) + (value < 0 ? 8 : 0)));
    for (int d = digits - 1; d >= 0; --d) Nibble(ch, p, static_cast<BYTE>(m >> (4 * d) & 0xF));
  }
}

int NameCode(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < 15; ++i)
    if (KLStrcmp(name, kCodes[i]) == 0) return i + 1;
  return 0;
}

DWORD Name(OutputChannel* ch, Packing* p, const char* name) {
  int code = NameCode(name);
  if (code == 0) return 0;
  DWORD ok;
  // An F nibble introduces the code. After a lone zero, lG (code 1) gives 5F 10, the last low
  // nibble being padding; with nothing pending it is the one byte F1.
  if (p->pending) {
    (void)Put(ch, static_cast<BYTE>(p->nibble << 4 | 0xF));
    ok = Put(ch, static_cast<BYTE>(code << 4));
  } else {
    ok = Put(ch, static_cast<BYTE>(0xF0 + code));
  }
  *p = Packing{};
  return ok;
}

DWORD PathCommand(JobContext* job, VectorContext* v, const char* name, int count, const LONG* values,
                  const LONG* textValues) {
  OutputChannel* ch = Channel(job);
  bool compact = v->formMode != kFormRegistration && NameCode(name) != 0;
  // One value out of range sends the whole command to the text form.
  for (int i = 0; compact && i < count; ++i) compact = Compactable(values[i]);
  if (compact) {
    Compact(job, v, true);
    Packing p;
    Numbers(ch, &p, count, values);
    return Name(ch, &p, name);
  }
  // Text form: the values as they are, then the name.
  const LONG* t = textValues ? textValues : values;
  PiecesBegin(job, v);
  // textValues must hold count entries too. The last has no ';', as the name follows it directly.
  for (int i = 0; i < count; ++i) (void)ch->Printf(ch, i + 1 < count ? "%l;" : "%l", t[i]);
  return PiecesEnd(job, name);
}

DWORD CodeTable(JobContext* job, VectorContext* v) {
  (void)Kpl(job, v, GS "54;1ec{E");
  OutputChannel* ch = Channel(job);
  return ch->WriteBYTE(ch, reinterpret_cast<const BYTE*>(kCodeTable), sizeof(kCodeTable) - 1);
}

DWORD Flush(JobContext* job) {
  OutputChannel* ch = Channel(job);
  return ch->FlushPrinter(ch);
}

void PiecesBegin(JobContext* job, VectorContext* v) {
  // The other Pieces functions write without this switch, so no compact command may come between
  // them and this call.
  Compact(job, v, false);
  OutputChannel* ch = Channel(job);
  (void)ch->WriteStr(ch, GS);
}

void PiecesParam(JobContext* job, LONG value) {
  OutputChannel* ch = Channel(job);
  (void)ch->Printf(ch, "%l;", value);
}

void PiecesPoint(JobContext* job, LONG x, LONG y, bool last) {
  OutputChannel* ch = Channel(job);
  (void)ch->Printf(ch, last ? "%l;%l" : "%l;%l;", x, y);
}

DWORD PiecesEnd(JobContext* job, const char* name) {
  OutputChannel* ch = Channel(job);
  return ch->WriteStr(ch, name);
}

}  // namespace vec
