// The job-language lines around every job: KjlInitDoc (start, job, language, option
// and end-of-setup lines) and KjlEndDoc (the end lines).
#include "kjl_internal.h"

#include "kl/jobsettings.h"
#include "klres.h"
#include "pmtoken.h"

namespace {

// The line openers: the start line carries ESC and 0x01 in front of the prefix.
constexpr char kStartLine[] = "\x1B\x01@KJL \n";
constexpr char kPrefix[] = "@KJL ";
constexpr char kLf[] = "\n";

constexpr WORD kFormRegistration = 2;
constexpr WORD kSourceManualFeed = 266;
constexpr WORD kSourceAuto = 263;
constexpr WORD kDestinationFaceDown = 300;
constexpr WORD kAdjustSrgb = 4;

// Both entries need the job, the channel and writeStr. Only the start lines format values, so
// KjlEndDoc also accepts a block whose printf is null.
bool Usable(const KjlDocParams* p, bool needPrintf) {
  return p && p->job && p->user && p->writeStr && (!needPrintf || p->printf);
}

// The source's job-language name: the standard sources first (with the manual-feed
// mark for a match on 266), then the option-unit groups in order.
bool FindSource(const LogPrinter* lp, WORD id, char (&name)[sizeof(KLSource::kjlName) + 1], bool* manual) {
  *manual = false;
  // The block's own size bounds each lookup below, so offsets in the model record are checked
  // against it.
  DWORD cb = KLResourceSize(lp);
  KLSpan<KLSource> sources;
  if (KLLpSources(lp, cb, &sources)) {
    for (const KLSource& s : sources) {
      if (s.sourceId != id) continue;
      *manual = id == kSourceManualFeed;
      // The first match settles the search even when its name is refused. False therefore means
      // either no such source or an unusable name, and manual may already be set then, so callers
      // read it only after true.
      return PmCopyToken(s.kjlName, sizeof s.kjlName, name, sizeof name, PM_TOKEN_NAME);
    }
  }
  for (UINT g = 0; g < lp->optionUnitCount; ++g) {
    KLOptionUnit unit;
    // A unit that cannot be read ends the walk, and later units are not tried.
    if (!KLLpOptionUnit(lp, cb, g, &unit)) break;
    for (const KLSource& s : unit.sources)
      if (s.sourceId == id) return PmCopyToken(s.kjlName, sizeof s.kjlName, name, sizeof name, PM_TOKEN_NAME);
  }
  return false;
}

// With the automatic source, paper kinds 6 and 7 win over the paper type: source 263, kind 6 and
// type 2 give PK=TR, not PK=TN. Any other kind falls through to the type.
const char* PaperKindOption(const JobSettings& js) {
  const DevmodePrivate& p = js.Private;
  if (js.dmDefaultSource == kSourceAuto && p.wPaperKind == 6) return " PK=TR";
  if (js.dmDefaultSource == kSourceAuto && p.wPaperKind == 7) return " PK=TH";
  switch (p.wPaperType) {
    case 1:
    case 3: return " PK=TH";
    case 2: return " PK=TN";
    case 4: return " PK=TR";
    default: return " PK=NM";
  }
}

// Each option starts with its own blank, so one that is left out leaves no gap in the SET line.
// The order of the calls is the order on the line.
void Options(const KjlDocParams* p) {
  const JobSettings& js = *p->job;
  const DevmodePrivate& pv = js.Private;
  OutputChannel* ch = p->user;
  const LogPrinter* lp = p->logPrinter;
  // The size is compared before any field is read. Without a sound record the resolution falls
  // back to RS=QK and the source option is dropped.
  bool lpSound = lp && KLResourceSize(lp) >= sizeof(LogPrinter);

  p->writeStr(ch, lpSound && lp->baseResX == pv.wXResolution ? " RS=FN" : " RS=QK");

  if (lpSound) {
    char name[sizeof(KLSource::kjlName) + 1];
    bool manual = false;
    if (FindSource(lp, js.dmDefaultSource, name, &manual)) {
      p->printf(ch, " PU=%s", name);
      if (manual) p->writeStr(ch, " MF=ON");
    }
  }

  const PaperTable* pt = p->paperTable;
  if (pt && KLCheckPaperTable(pt, KLResourceSize(pt))) {
    // Either of the two low layout bits selects the zoom target's paper instead of the document's.
    WORD paper = (pv.wLayout & 3) ? pv.wZoomTarget : js.dmPaperSize;
    const char* field = reinterpret_cast<const char*>(KLGetPaperInfo(pt, paper, KLPI_KJLNAME));
    // One byte more than the field, because a name may fill the field without a terminator.
    char name[sizeof(KLPaperRecord::kjlName) + 1];
    if (field && PmCopyToken(field, sizeof(KLPaperRecord::kjlName), name, sizeof name, PM_TOKEN_NAME))
      p->printf(ch, " PS=%s", name);
  }

  p->writeStr(ch, pv.wDestination == kDestinationFaceDown ? " OU=FD" : " OU=FU");
  p->writeStr(ch, " ZO=OFF");
  p->writeStr(ch, " EC=ON");
  p->writeStr(ch, (pv.wJobFlags & 0x0001) ? " SZ=ON" : " SZ=OFF");
  p->writeStr(ch, (pv.Manual.wFlags & 0x0008) ? " RI=ON" : " RI=OFF");
  p->writeStr(ch, (pv.Manual.wFlags & 0x0010) ? " SN=ON" : " SN=OFF");
  p->writeStr(ch, (pv.wJobFlags & 0x0100) ? " SL=YES" : " SL=NO");
  p->writeStr(ch, pv.Manual.wAdjustKind == kAdjustSrgb ? " GAMMAMODE=SRGB" : " GAMMAMODE=NORMAL");

  // The printer collates: one copy of a job that the host sends QT times.
  DWORD copies = static_cast<WORD>(js.dmCopies);
  // Three copies give CO=1 QT=3 when collation is on and layout bit 0x4000 is set, otherwise CO=3
  // QT=1.
  if (js.dmCollate == 1 && (pv.wLayout & 0x4000)) {
    p->printf(ch, " CO=%u", 1u);
    p->printf(ch, " QT=%u", copies);
  } else {
    p->printf(ch, " CO=%u", copies);
    p->printf(ch, " QT=%u", 1u);
  }

  p->writeStr(ch, PaperKindOption(js));

  // Tenths of a millimetre times 100 are thousandths: %T prints millimetres.
  bool noUnit = lpSound && (lp->features & KLLPF_KJL_OFFSET_NO_UNIT);
  // A panel value of -5 becomes -500 and prints as -.5, and 25 becomes 2500 and prints as 2.5.
  LONG top = static_cast<LONG>(pv.sPanel1) * 100;
  LONG left = static_cast<LONG>(pv.sPanel2) * 100;
  p->printf(ch, noUnit ? " TO=%T" : " TO=%TMM", top);
  p->printf(ch, noUnit ? " LO=%T" : " LO=%TMM", left);

  if (p->formNumber != KJL_NO_FORM) {
    p->writeStr(ch, " FO=ON");
    p->printf(ch, " FN=%ul", static_cast<DWORD>(p->formNumber));
  }
}

}  // namespace

DWORD KjlInitDoc(KjlDocParams* p) {
  if (!Usable(p, true)) return 0;
  const JobSettings& js = *p->job;
  // Form registration succeeds without output. KjlEndDoc makes the same test, so end lines never
  // follow a start that was not written.
  if (js.Private.wFormMode == kFormRegistration) return 1;
  OutputChannel* ch = p->user;

  p->writeStr(ch, kStartLine);
  p->writeStr(ch, kPrefix);
  p->printf(ch, "SJ ID=\"%s\"", "Printing");
  p->writeStr(ch, kLf);
  p->writeStr(ch, kPrefix);
  p->writeStr(ch, "SE ");
  p->writeStr(ch, "LA=KPL");
  p->writeStr(ch, kLf);
  p->writeStr(ch, kPrefix);
  p->writeStr(ch, "SET");
  Options(p);
  p->writeStr(ch, kLf);
  p->writeStr(ch, kPrefix);
  p->writeStr(ch, "EN ");
  p->writeStr(ch, js.dmColor == 2 ? "LA=KPL-COLOR" : "LA=KPL");
  p->writeStr(ch, kLf);
  return 1;
}

DWORD KjlEndDoc(KjlDocParams* p) {
  if (!Usable(p, false)) return 0;
  if (p->job->Private.wFormMode == kFormRegistration) return 1;
  OutputChannel* ch = p->user;
  p->writeStr(ch, kStartLine);
  p->writeStr(ch, kPrefix);
  p->writeStr(ch, "EJ ");
  p->writeStr(ch, kLf);
  p->writeStr(ch, kStartLine);
  return 1;
}
