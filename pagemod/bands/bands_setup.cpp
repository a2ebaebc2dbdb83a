// The KPL job setup the band output module writes after the job language's opening
// lines: paper, orientation, paper kind, units and the colour mode.
#include <cstring>

#include "bands_internal.h"
#include "kl/bytes.h"
#include "klmodel.h"
#include "klres.h"
#include "pmtoken.h"

namespace bands {

namespace {

// Turns the job's settings and the model's records into one fixed run of setup commands on the
// job's channel. JobSetup sets the order and calls PaperSize, PaperKind and ColourMode at their
// places in it. They share no state but the job: each reads its settings copy and writes straight
// to the channel, so the order of calls is the order in the stream.
constexpr WORD kUserPaper = 256;
constexpr WORD kLayoutZoom = 0x0001;
constexpr WORD kLayoutReverse = 0x0010;

// JobSettings offsets of the colour settings this module reads.
constexpr DWORD kIntentAt = 454;      // colour-matching intent (i16)
constexpr DWORD kAdjustAt = 456;      // six adjustment words of the first colour record
// One word in each of three colour records, 16 bytes apart. The first lies directly behind the six
// adjustment words: 456 + 12 = 468.
constexpr DWORD kRecordWordAt[3] = {468, 484, 500};
constexpr DWORD kAdjustModeAt = 504;  // colour-adjustment mode

void PaperSize(OutputJob* job, const LogPrinter* lp, const PaperTable* pt) {
  const JobSettings& js = *reinterpret_cast<const JobSettings*>(job->settings);
  OutputChannel* ch = job->ops;
  // With zoom the sheet printed on is the zoom target, so that paper is announced instead of the
  // document's.
  const WORD paper = (js.Private.wLayout & kLayoutZoom) ? js.Private.wZoomTarget : js.dmPaperSize;
  if (paper != kUserPaper) {
    const char* field = reinterpret_cast<const char*>(KLGetPaperInfo(pt, paper, KLPI_KPLNAME));
    // One byte more than the record's field, so a name that fills the field still gets its
    // terminator.
    char name[sizeof(KLPaperRecord::kplName) + 1] = "";
    if (field) (void)PmCopyToken(field, sizeof(KLPaperRecord::kplName), name, sizeof name, PM_TOKEN_DIGITS);
    (void)ch->Printf(ch, GS "%spsE", name);
    return;
  }
  // The margins are dots at the model's base resolution: scaled to the job's, and none
  // when either resolution is unknown.
  const DWORD res = js.Private.wXResolution, base = lp->baseResX;
  // Multiplies before dividing to keep precision: a margin of 100 at base 600 and job 300 gives
  // 100 * 300 / 600 = 50, where 300 / 600 first would give 0.
  auto scaled = [&](WORD m) { return base && res ? static_cast<LONG>(static_cast<DWORD>(m) * res / base) : 0L; };
  const LONG mx = scaled(lp->marginLeft), my = scaled(lp->marginTop), mz = scaled(lp->marginRight);
  const LONG w = static_cast<LONG>(js.dwOutputWidth), h = static_cast<LONG>(js.dwOutputLength);
  LONG x, y;
  // Width and length trade places when the orientation is not 1; the margins stay with their axes.
  if (js.dmOrientation == 1)
    x = w + mx + mz, y = h + my + mz;
  else
    x = h + mx + mz, y = w + my + mz;
  (void)ch->Printf(ch, GS "-1;%l;%lpsE", x, y);
}

void PaperKind(OutputJob* job, const LogPrinter* lp) {
  const JobSettings& js = *reinterpret_cast<const JobSettings*>(job->settings);
  OutputChannel* ch = job->ops;
  // The table's count and offset are checked against the record; an empty or broken
  // table names no paper kind.
  KLSpan<KLPaperKind> kinds;
  if (!KLLpPaperKinds(lp, KLResourceSize(lp), &kinds) || kinds.count == 0) return;
  // The table's first kind stands in when none matches the job's, which is why an empty table has
  // to return above.
  const KLPaperKind* pick = &kinds[0];
  for (const KLPaperKind& k : kinds)
    if (k.kind == js.Private.wPaperKind) {
      pick = &k;
      break;
    }
  char name[sizeof pick->name + 1];
  if (PmCopyToken(pick->name, sizeof pick->name, name, sizeof name, PM_TOKEN_NAME))
    (void)ch->Printf(ch, GS "%sptE", name);
}

void ColourMode(OutputJob* job) {
  const BYTE* s = job->settings;
  OutputChannel* ch = job->ops;
  BYTE data[7] = {0x0A, 0, 0, 0, 0, 0, 0};
  const WORD w468 = KLReadU16(s + kRecordWordAt[0]), w484 = KLReadU16(s + kRecordWordAt[1]),
             w500 = KLReadU16(s + kRecordWordAt[2]);
  // One setting can serve all three objects only if their words agree, as 1, 1, 1 do. The branches
  // below may still override this.
  DWORD single = w468 == w484 && w484 == w500 ? 1 : 0;
  const WORD t = KLReadU16(s + kAdjustModeAt);
  const SHORT intent = static_cast<SHORT>(KLReadU16(s + kIntentAt));
  LONG a = 3, b = 3, c = 4;
  // Modes 2, 3 and 4 ignore the intent and leave the six adjustment bytes zero; the other modes
  // take both. Each branch that can leave single at 1 also makes a, b and c equal, because the
  // single form sends only a.
  if (t == 2) {
    a = 3, b = 4, c = 4, single = 0;
  } else if (t == 3 || t == 4) {
    a = b = c = 4;
  } else {
    switch (intent) {
      case 0: a = b = c = 2, single = 1; break;
      case 1: a = b = c = 4; break;
      case 2: a = b = c = 3; break;
      case 3: a = 3, b = 3, c = 4, single = 0; break;
      case 4: a = 3, b = 4, c = 4, single = 0; break;
      default: a = 3, b = 3, c = 4, single = 0; break;
    }
    // Only the low byte of each word is sent: 0x0101 becomes 1.
    for (int i = 0; i < 6; ++i) data[1 + i] = static_cast<BYTE>(KLReadU16(s + kAdjustAt + 2 * i));
  }
  (void)ch->Printf(ch, GS "0;%lcmmE", single);
  // The short form takes its last setting from w500 alone. With intent 0 the three words may
  // differ, so 2, 5, 7 is decided by the 7. The long form runs the records backwards: object 1
  // takes w500, object 2 w484 and object 3 w468.
  if (single) {
    (void)ch->Printf(ch, GS "0;2;%lccmE", a);
    (void)ch->WriteStr(ch, GS "7;0;2;3cam{E");
    (void)ch->WriteBYTE(ch, data, sizeof data);
    (void)ch->WriteStr(ch, w500 == 1 ? GS "0;1raE" : GS "0;2raE");
    return;
  }
  (void)ch->Printf(ch, GS "1;2;%lccmE", a);
  (void)ch->Printf(ch, GS "2;2;%lccmE", b);
  (void)ch->Printf(ch, GS "3;2;%lccmE", c);
  (void)ch->WriteStr(ch, GS "7;0;2;3cam{E");
  (void)ch->WriteBYTE(ch, data, sizeof data);
  (void)ch->WriteStr(ch, w500 == 1 ? GS "1;1raE" : GS "1;2raE");
  (void)ch->WriteStr(ch, w484 == 1 ? GS "2;1raE" : GS "2;2raE");
  (void)ch->WriteStr(ch, w468 == 1 ? GS "3;1raE" : GS "3;2raE");
}

}  // namespace

void JobSetup(OutputJob* job, const LogPrinter* lp, const PaperTable* pt) {
  const JobSettings& js = *reinterpret_cast<const JobSettings*>(job->settings);
  OutputChannel* ch = job->ops;
  (void)ch->WriteStr(ch, GS "10pmE");
  (void)ch->WriteStr(ch, GS "rhE");
  (void)ch->WriteStr(ch, GS "0pddO");
  (void)ch->WriteStr(ch, GS "1;10mmE");
  (void)ch->WriteStr(ch, js.Private.wXResolution == 300 ? GS "0;.24muE" : GS "0;.12muE");
  PaperSize(job, lp, pt);
  // Gives 0 for portrait and 1 otherwise, and the reverse layout adds 2, so reversed landscape is
  // 3.
  LONG orientation = js.dmOrientation == 1 ? 0 : 1;
  if (js.Private.wLayout & kLayoutReverse) orientation += 2;
  (void)ch->Printf(ch, GS "%lpoE", orientation);
  PaperKind(job, lp);
  (void)ch->WriteStr(ch, GS "2csE");
  ColourMode(job);
  (void)ch->WriteStr(ch, GS "1cmmE");
  (void)ch->WriteStr(ch, GS "0lbdI");
  (void)ch->WriteStr(ch, GS "1lbmI");
}

}  // namespace bands
