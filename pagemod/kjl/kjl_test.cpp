// The job-language lines of the generator for a table of job settings, the model
// fixtures its reading of the source list depends on, names that must never reach a
// line, the end lines, and the library's two ways of binding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kjl_internal.h"
#include "pmtest.h"

namespace {

const char kStart[] = "\x1B\x01@KJL \n";

// The five lines of a job start with the given option list (after "SET").
std::string InitLines(const std::string& options, bool colour = false) {
  return std::string(kStart) + "@KJL SJ ID=\"Printing\"\n@KJL SE LA=KPL\n@KJL SET" + options + "\n@KJL EN " +
         (colour ? "LA=KPL-COLOR" : "LA=KPL") + "\n";
}

const char kBaseOptions[] =
    " RS=FN PU=TRAY1 PS=A4 OU=FD ZO=OFF EC=ON SZ=OFF RI=OFF SN=OFF SL=NO GAMMAMODE=NORMAL CO=1 QT=1 PK=NM TO=0MM LO=0MM";

// kBaseOptions with one option replaced (old must occur once).
std::string With(const std::string& old, const std::string& now) {
  std::string s = kBaseOptions;
  size_t at = s.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) s.replace(at, old.size(), now);
  return s;
}

class KjlTest : public pmtest::PmTest {
 protected:
  std::string Init(const JobSettings& js, WORD form = KJL_NO_FORM, const LogPrinter* lp = nullptr,
                   const PaperTable* pt = nullptr, DWORD* result = nullptr) {
    JobSettings copy = js;
    OutputChannel* ch = OpenChannel();
    KjlDocParams p{ch, &copy, ch->Printf, ch->WriteStr, lp ? lp : lp_, pt ? pt : pt_, form};
    DWORD r = KjlInitDoc(&p);
    if (result) *result = r;
    EXPECT_EQ(r, 1u);
    return Finish();
  }
  // A copy of the sample LogPrinter (a GlobalAlloc block, as KLGetResource gives).
  LogPrinter* LpCopy() { return static_cast<LogPrinter*>(GlobalCopy(lp_, KLResourceSize(lp_))); }
  BYTE* LpBytes(LogPrinter* lp) { return reinterpret_cast<BYTE*>(lp); }
};

struct Case {
  const char* name;
  std::function<void(JobSettings&)> change;
  std::string options;
  bool colour = false;
};

TEST_F(KjlTest, OptionLineForEachSetting) {
  const Case cases[] = {
      {"sample", [](JobSettings&) {}, kBaseOptions},
      {"collate_by_printer", [](JobSettings& j) { j.dmCollate = 1; j.dmCopies = 3; j.Private.wLayout |= 0x4000; },
       With(" CO=1 QT=1", " CO=1 QT=3")},
      {"collate_off", [](JobSettings& j) { j.dmCopies = 3; }, With(" CO=1 QT=1", " CO=3 QT=1")},
      {"collate_on_without_bit14", [](JobSettings& j) { j.dmCollate = 1; j.dmCopies = 3; },
       With(" CO=1 QT=1", " CO=3 QT=1")},
      {"paper_only_in_last_record", [](JobSettings& j) { j.dmPaperSize = 256; }, With(" PS=A4", "")},
      {"zoom_target_paper", [](JobSettings& j) { j.Private.wLayout |= 1; j.Private.wZoomTarget = 8; },
       With(" PS=A4", " PS=A3")},
      {"manual_feed_source", [](JobSettings& j) { j.dmDefaultSource = 266; }, With(" PU=TRAY1", " PU=MPTRAY MF=ON")},
      {"source_of_an_option_unit", [](JobSettings& j) { j.dmDefaultSource = 259; }, With(" PU=TRAY1", " PU=TRAY2")},
      {"source_unknown", [](JobSettings& j) { j.dmDefaultSource = 999; }, With(" PU=TRAY1", "")},
      {"auto_source_kind_6", [](JobSettings& j) { j.dmDefaultSource = 263; j.Private.wPaperKind = 6; j.Private.wPaperType = 2; },
       With(" PU=TRAY1", " PU=AUTO").replace(With(" PU=TRAY1", " PU=AUTO").find(" PK=NM"), 6, " PK=TR")},
      {"auto_source_kind_7", [](JobSettings& j) { j.dmDefaultSource = 263; j.Private.wPaperKind = 7; },
       With(" PU=TRAY1", " PU=AUTO").replace(With(" PU=TRAY1", " PU=AUTO").find(" PK=NM"), 6, " PK=TH")},
      {"auto_source_kind_0_uses_type", [](JobSettings& j) { j.dmDefaultSource = 263; j.Private.wPaperType = 2; },
       With(" PU=TRAY1", " PU=AUTO").replace(With(" PU=TRAY1", " PU=AUTO").find(" PK=NM"), 6, " PK=TN")},
      {"paper_type_1", [](JobSettings& j) { j.Private.wPaperType = 1; }, With(" PK=NM", " PK=TH")},
      {"paper_type_3", [](JobSettings& j) { j.Private.wPaperType = 3; }, With(" PK=NM", " PK=TH")},
      {"paper_type_4", [](JobSettings& j) { j.Private.wPaperType = 4; }, With(" PK=NM", " PK=TR")},
      {"offsets", [](JobSettings& j) { j.Private.sPanel1 = -5; j.Private.sPanel2 = 25; },
       With(" TO=0MM LO=0MM", " TO=-.5MM LO=2.5MM")},
      {"offsets_whole", [](JobSettings& j) { j.Private.sPanel1 = 20; j.Private.sPanel2 = -123; },
       With(" TO=0MM LO=0MM", " TO=2MM LO=-12.3MM")},
      {"colour_job", [](JobSettings& j) { j.dmColor = 2; }, kBaseOptions, true},
      {"half_resolution", [](JobSettings& j) { j.Private.wXResolution = 300; }, With(" RS=FN", " RS=QK")},
      {"face_up", [](JobSettings& j) { j.Private.wDestination = 301; }, With(" OU=FD", " OU=FU")},
      {"switches_on",
       [](JobSettings& j) {
         j.Private.wJobFlags = 0x0101;
         j.Private.Manual.wFlags = 0x0018;
         j.Private.Manual.wAdjustKind = 4;
       },
       With(" SZ=OFF RI=OFF SN=OFF SL=NO GAMMAMODE=NORMAL", " SZ=ON RI=ON SN=ON SL=YES GAMMAMODE=SRGB")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings js = SampleSettings();
    c.change(js);
    EXPECT_EQ(Init(js), InitLines(c.options, c.colour));
  }
}

TEST_F(KjlTest, PrinterFormAddsItsOptions) {
  EXPECT_EQ(Init(SampleSettings(), 7), InitLines(std::string(kBaseOptions) + " FO=ON FN=7"));
}

TEST_F(KjlTest, FormRegistrationWritesNothing) {
  JobSettings js = SampleSettings();
  js.Private.wFormMode = 2;
  EXPECT_EQ(Init(js), "");
  OutputChannel* ch = OpenChannel();
  KjlDocParams p{ch, &js, ch->Printf, ch->WriteStr, nullptr, nullptr, KJL_NO_FORM};
  EXPECT_EQ(KjlEndDoc(&p), 1u);
  EXPECT_EQ(Finish(), "");
}

TEST_F(KjlTest, EndLinesNeedNoModelRecords) {
  JobSettings js = SampleSettings();
  OutputChannel* ch = OpenChannel();
  KjlDocParams p{ch, &js, nullptr, ch->WriteStr, nullptr, nullptr, KJL_NO_FORM};
  EXPECT_EQ(KjlEndDoc(&p), 1u);
  EXPECT_EQ(Finish(), std::string(kStart) + "@KJL EJ \n" + kStart);
}

TEST_F(KjlTest, BlockWithoutItsRoutinesIsRefused) {
  JobSettings js = SampleSettings();
  OutputChannel* ch = OpenChannel();
  KjlDocParams noPrintf{ch, &js, nullptr, ch->WriteStr, lp_, pt_, KJL_NO_FORM};
  KjlDocParams noJob{ch, nullptr, ch->Printf, ch->WriteStr, lp_, pt_, KJL_NO_FORM};
  EXPECT_EQ(KjlInitDoc(&noPrintf), 0u);
  EXPECT_EQ(KjlInitDoc(&noJob), 0u);
  EXPECT_EQ(KjlEndDoc(&noJob), 0u);
  EXPECT_EQ(KjlInitDoc(nullptr), 0u);
  EXPECT_EQ(Finish(), "");
}

// The source header is a count and an offset: a model whose bytes behind the header
// say otherwise still finds its standard sources, and one whose count is 0 has none.
TEST_F(KjlTest, SourceHeaderIsCountThenOffset) {
  LogPrinter* lp = LpCopy();
  ASSERT_NE(lp, nullptr);
  BYTE* header = LpBytes(lp) + lp->offSources;
  // The sample repeats the header behind itself; break the copy.
  std::memset(header + 4, 0, 4);
  EXPECT_EQ(Init(SampleSettings(), KJL_NO_FORM, lp), InitLines(kBaseOptions));
  // Count 0 at +0 and the old header at +4: the list is empty, 258 is in no group.
  WORD count = 0;
  std::memcpy(header + 4, header, 4);
  std::memcpy(header, &count, 2);
  EXPECT_EQ(Init(SampleSettings(), KJL_NO_FORM, lp), InitLines(With(" PU=TRAY1", "")));
  GlobalFree(lp);
}

TEST_F(KjlTest, OffsetsWithoutUnit) {
  LogPrinter* lp = LpCopy();
  ASSERT_NE(lp, nullptr);
  lp->features |= KLLPF_KJL_OFFSET_NO_UNIT;
  JobSettings js = SampleSettings();
  js.Private.sPanel1 = 5;
  EXPECT_EQ(Init(js, KJL_NO_FORM, lp), InitLines(With(" TO=0MM LO=0MM", " TO=.5 LO=0")));
  GlobalFree(lp);
}

// Names come from fixed fields: a field without its terminator is read to its end,
// and a name with a character the line syntax gives a meaning drops the option.
TEST_F(KjlTest, NamesAreBoundedAndChecked) {
  struct NameCase {
    const char* name;
    const char* value;  // written into the 12-byte source name field (no terminator when 12)
    std::string options;
  };
  const NameCase cases[] = {
      {"whole_field", "ABCDEFGHIJKL", With(" PU=TRAY1", " PU=ABCDEFGHIJKL")},
      {"blank", "TRAY 1", With(" PU=TRAY1", "")},
      {"equals", "TRAY=1", With(" PU=TRAY1", "")},
      {"quote", "TR\"AY", With(" PU=TRAY1", "")},
      {"at", "@KJL", With(" PU=TRAY1", "")},
      {"line_break", "TRAY\n", With(" PU=TRAY1", "")},
      {"lower_case", "tray1", With(" PU=TRAY1", "")},
      {"empty", "", With(" PU=TRAY1", "")},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogPrinter* lp = LpCopy();
    ASSERT_NE(lp, nullptr);
    KLSpan<KLSource> sources;
    ASSERT_TRUE(KLLpSources(lp, KLResourceSize(lp), &sources));
    KLSource& s = const_cast<KLSource&>(sources[0]);
    ASSERT_EQ(s.sourceId, 258);
    std::memset(s.kjlName, 0, sizeof s.kjlName);
    std::memcpy(s.kjlName, c.value, std::strlen(c.value));
    EXPECT_EQ(Init(SampleSettings(), KJL_NO_FORM, lp), InitLines(c.options));
    GlobalFree(lp);
  }
  // A paper size name with a blank drops the size option.
  PaperTable* pt = static_cast<PaperTable*>(GlobalCopy(pt_, KLResourceSize(pt_)));
  ASSERT_NE(pt, nullptr);
  std::memcpy(pt->records[0].kjlName, "A 4", 4);
  ASSERT_EQ(pt->records[0].paperId, 9);
  EXPECT_EQ(Init(SampleSettings(), KJL_NO_FORM, nullptr, pt), InitLines(With(" PS=A4", "")));
  GlobalFree(pt);
}

TEST_F(KjlTest, LibraryBindsTheSameEntriesByOrdinalAndName) {
  HMODULE m = LoadLibraryA(pmtest::DriverWinPath("klcpreamble.so").c_str());
  ASSERT_NE(m, nullptr);
  FARPROC byOrd1 = GetProcAddress(m, MAKEINTRESOURCEA(KJL_ORD_SEND_INIT_DOC));
  FARPROC byOrd2 = GetProcAddress(m, MAKEINTRESOURCEA(KJL_ORD_SEND_END_DOC));
  EXPECT_NE(byOrd1, nullptr);
  EXPECT_NE(byOrd2, nullptr);
  EXPECT_EQ(byOrd1, GetProcAddress(m, KJL_NAME_SEND_INIT_DOC));
  EXPECT_EQ(byOrd2, GetProcAddress(m, KJL_NAME_SEND_END_DOC));
  EXPECT_NE(GetProcAddress(m, MAKEINTRESOURCEA(KJL_ORD_DLL_ENTRY)), nullptr);
  JobSettings js = SampleSettings();
  OutputChannel* ch = OpenChannel();
  KjlDocParams p{ch, &js, ch->Printf, ch->WriteStr, lp_, pt_, KJL_NO_FORM};
  EXPECT_EQ(reinterpret_cast<SendKJLInitDocCommandsProc>(byOrd1)(&p), 1u);
  EXPECT_EQ(Finish(), InitLines(kBaseOptions));
  FreeLibrary(m);
}

}  // namespace
