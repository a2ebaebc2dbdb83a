// The job's settings by name: the items a person sets, each through the settings
// exports of the printer interface (bound by ordinal from the printer's
// configuration file), their allowed values from the exports' ranges and the device
// capabilities, and the devmode files of --devmode and --save-devmode.
#include "jobsettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "despool.h"
#include "outfile.h"
#include "propexports.h"
#include "root.h"

namespace klp {

namespace {

// The block the exports take: the devmode's two parts side by side at kDevmodeAt,
// the printer's name at its fixed place.
constexpr size_t kDevmodeAt = 1024, kBlockSize = kDevmodeAt + sizeof(PrivateDevmode);

// The settings a person names, in the order --settings lists them.
enum Item : size_t {
  // Each value is also the item's row in kItems, so a new item goes before kItemCount and needs
  // its row at the same place there, and its own cases in Info and Set.
  kCopies,
  kCollate,
  kOrientation,
  kPaper,
  kSource,
  kColour,
  kNup,
  kZoom,
  kReverse,
  kSkipBlank,
  kStamp,
  kForm,
  kQuality,
  kItemCount,
};

struct ItemName {
  const char* name;
  const char* what;
};
// Info and Set index this by Item, so the rows keep the enum's order: a swapped pair would compile
// and then answer to each other's names.
constexpr ItemName kItems[kItemCount] = {
    {"copies", "copies of the document"},
    {"collate", "collated copies"},
    {"orientation", "page orientation"},
    {"paper", "paper size"},
    {"source", "paper source"},
    {"colour", "colour or monochrome"},
    {"nup", "pages on each sheet"},
    {"zoom", "zoom: a ratio in percent, or the paper to fit the pages to"},
    {"reverse", "pages in reverse order"},
    {"skip-blank", "blank pages skipped"},
    {"stamp", "a text stamped on the pages"},
    {"form", "an overlay form by its name"},
    {"quality", "print quality"},
};

// Settings item codes of the exports.
enum : DWORD {
  kCodeCopies = 10,
  kCodeOrientation = 20,
  kCodePaper = 30,
  kCodeSource = 40,
  kCodeColour = 50,
  kCodeMerge = 90,
  kCodeZoom = 120,
  kCodeForm = 130,
  kCodeReverse = 210,
  kCodeCollate = 220,
  kCodeQuality = 240,
  kCodeStamp = 250,
  kCodeLevel = 270,
};
// The paper number that stands for a free size. Info takes it out of the listed papers and shows
// it as a range of millimetres, and Set sends it with a width and a length.
constexpr WORD kUserPaper = 256;

// The quality presets of the quality item's first kind.
struct Preset {
  const char* name;
  SHORT value;
};
constexpr Preset kPresets[] = {{"colour-300", 10}, {"colour-600", 11}, {"mono-300", 12}, {"mono-600", 13}};

// An item record of i16 fields with room for the longest (texts at +4 and +54, the
// level at +264).
struct Record {
  // Zero-filled, so a field nobody writes goes to the export as 0; the "off" cases of Set rely on
  // this. The alignment suits the 32-bit value that the source item returns at the start.
  alignas(4) BYTE b[512] = {};
  void* p() { return b; }
  // Takes a field number, while Put, List, Text and TextAt take byte offsets: r[4] reads what
  // Put(8, v) wrote. memcpy keeps the access free of aliasing trouble.
  SHORT operator[](size_t i) const {
    SHORT v;
    std::memcpy(&v, b + 2 * i, 2);
    return v;
  }
  void Put(size_t at, SHORT v) { std::memcpy(b + at, &v, 2); }
  // Stores the address of the caller's array, not its contents, so the array must outlive the
  // export call that fills it. The bytes are copied because an offset such as 10 is not aligned
  // for a pointer.
  void List(size_t at, void* storage) { std::memcpy(b + at, &storage, sizeof storage); }
  // Clears the whole field first and copies at most room - 1 bytes, so the text ends in a zero and
  // no tail of an earlier, longer text stays behind it.
  void Text(size_t at, const std::string& s, size_t room) {
    std::memset(b + at, 0, room);
    std::memcpy(b + at, s.data(), std::min(s.size(), room - 1));
  }
  std::string TextAt(size_t at) const { return std::string(reinterpret_cast<const char*>(b + at)); }
};

// Folds ASCII letters alone, whatever the locale, and leaves other bytes as they are. The length
// does not change, so a position found in the result also holds in the original string.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

bool Same(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// A whole decimal number within lo..hi.
bool Number(const std::string& s, long lo, long hi, long* out) {
  // Digits alone pass, so signs, blanks and fractions are refused. Nine digits give at most
  // 999999999, which fits a 32-bit long, and strtol cannot overflow.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "on" and "off" (and their usual spellings).
bool Switch(const std::string& s, bool* on) {
  const std::string v = Lower(s);
  // The comma expression stores the answer and then yields true; a word of neither list leaves *on
  // untouched.
  if (v == "on" || v == "yes" || v == "1" || v == "true") return *on = true, true;
  if (v == "off" || v == "no" || v == "0" || v == "false") return *on = false, true;
  return false;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// Puts the open-ended part last: {"off"} with "any text" gives "off, any text". The result is
// empty when there are neither values nor more, which FormatSettings reads as not offered.
std::string Joined(const std::vector<std::string>& values, const std::string& more) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ", ") + v;
  if (!more.empty()) out += (out.empty() ? "" : ", ") + more;
  return out;
}

std::string Trimmed(const char* s, size_t n) {
  std::string out(s, strnlen(s, n));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// The exports bound from the printer interface, and the library that holds them.
struct JobSettings::Exports {
  // The three pointers lead into this library, so it stays loaded as long as they may be called
  // and is released with the struct.
  HMODULE module = nullptr;
  INT (*range)(BYTE*, DWORD, void*) = nullptr;
  INT (*data)(BYTE*, DWORD, void*) = nullptr;
  INT (*set)(BYTE*, DWORD, ULONG_PTR) = nullptr;
  ~Exports() {
    if (module) FreeLibrary(module);
  }
};

// The block gets its full size here, zero-filled, and is not resized afterwards, so references
// from Dm() and devmode() stay good for the object's life.
JobSettings::JobSettings() : block_(kBlockSize) {}
JobSettings::~JobSettings() { delete x_; }

PrivateDevmode& JobSettings::Dm() { return *reinterpret_cast<PrivateDevmode*>(block_.data() + kDevmodeAt); }
const PrivateDevmode& JobSettings::devmode() const {
  return *reinterpret_cast<const PrivateDevmode*>(block_.data() + kDevmodeAt);
}

bool JobSettings::Open(const char* printer, const PrivateDevmode& devmode, std::string* error) {
  printer_ = printer;
  std::memcpy(&Dm(), &devmode, sizeof devmode);
  // The exports find the two parts of the devmode through these 16-bit offsets from the start of
  // the block: the public part at 1024, the private part directly behind it.
  const WORD pub = kDevmodeAt, priv = kDevmodeAt + KLDM_PUBLIC_SIZE;
  std::memcpy(&block_[KLDD_OFF_PUBLIC], &pub, 2);
  std::memcpy(&block_[KLDD_OFF_PRIVATE], &priv, 2);
  std::strcpy(reinterpret_cast<char*>(&block_[KLDD_OFF_TEXT]), "klprint");
  // The name and its terminating zero must end before the devmode at 1024, hence >= and not >. The
  // test comes before the copy, which would otherwise run into the devmode.
  if (printer_.size() >= kDevmodeAt - KLDD_OFF_PRINTER) {
    *error = "the printer's name is too long";
    return false;
  }
  std::memcpy(&block_[KLDD_OFF_PRINTER], printer, printer_.size() + 1);

  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr)) {
    *error = "cannot open the printer \"" + printer_ + "\"";
    return false;
  }
  // The driver information is held in this buffer and config points into it, so di must live until
  // the last use of config, in the error text below. The printer handle is no longer needed once
  // it is filled.
  const std::vector<BYTE> di = PrinterLevel2(h, true);
  ClosePrinter(h);
  const char* config = di.empty() ? nullptr : reinterpret_cast<const DRIVER_INFO_2A*>(di.data())->pConfigFile;
  if (!config) {
    *error = "the printer \"" + printer_ + "\" names no printer interface";
    return false;
  }
  // From here on the destructor cleans up, also when Open fails further down: deleting x_ releases
  // the library if it was loaded.
  x_ = new Exports;
  x_->module = LoadLibraryA(config);
  if (x_->module) {
    x_->range = reinterpret_cast<decltype(x_->range)>(GetProcAddress(x_->module, MAKEINTRESOURCEA(KLPROPS_ORD_GETRANGE)));
    x_->data = reinterpret_cast<decltype(x_->data)>(GetProcAddress(x_->module, MAKEINTRESOURCEA(KLPROPS_ORD_GETDATA)));
    x_->set = reinterpret_cast<decltype(x_->set)>(GetProcAddress(x_->module, MAKEINTRESOURCEA(KLPROPS_ORD_SETDATA)));
  }
  // One test for two failures: if the library did not load, the pointers are still null from their
  // initialisers, just as when an export is absent.
  if (!x_->range || !x_->data || !x_->set) {
    *error = std::string("the printer interface ") + config + " has no settings exports";
    return false;
  }
  return true;
}

// These three forward to the exports with the same block, so they need an Open that succeeded: x_
// is null before it. Data reads the devmode in the block, and SetData works on that same devmode.
INT JobSettings::Range(DWORD item, void* record) { return x_->range(block_.data(), item, record); }
INT JobSettings::Data(DWORD item, void* record) { return x_->data(block_.data(), item, record); }
INT JobSettings::SetData(DWORD item, ULONG_PTR arg) { return x_->set(block_.data(), item, arg); }

// A device capability of the printer for the devmode (the wide call: the devmode
// is the driver's wide one).
static int Caps(const std::string& printer, const DEVMODEW* dm, WORD cap, void* out) {
  std::u16string name(printer.begin(), printer.end());  // the printer's name is ASCII
  // With a null out the call returns the number of entries, which Named uses to size its buffers.
  // A negative result means failure.
  return DeviceCapabilitiesW(reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, cap, static_cast<LPWSTR>(out), dm);
}

// Names by number from a pair of device capabilities (numbers, then names in slots
// of wide characters).
template <class Number>
static std::vector<std::pair<WORD, std::string>> Named(const std::string& printer, const DEVMODEW* dm, WORD numbers,
                                                       WORD names, size_t slot) {
  std::vector<std::pair<WORD, std::string>> out;
  const int n = Caps(printer, dm, numbers, nullptr);
  // Numbers and names are paired by position, so two lists of different length are worthless and
  // give an empty result. n <= 0 covers both a failed call and a printer with no entries.
  if (n <= 0 || Caps(printer, dm, names, nullptr) != n) return out;
  std::vector<Number> ids(static_cast<size_t>(n));
  std::vector<WCHAR> text(static_cast<size_t>(n) * slot);
  if (Caps(printer, dm, numbers, ids.data()) != n || Caps(printer, dm, names, text.data()) != n) return out;
  for (int i = 0; i < n; ++i) {
    std::string ascii;
    // A name that fills its slot has no terminating zero, so the slot's length ends the loop as
    // well; without that bound the next name would be appended.
    for (size_t k = 0; k < slot && text[static_cast<size_t>(i) * slot + k]; ++k) {
      const WCHAR c = text[static_cast<size_t>(i) * slot + k];
      // Characters outside ASCII become '?', so the names stay plain single-byte text to compare
      // and print.
      ascii += c < 0x80 ? static_cast<char>(c) : '?';
    }
    out.emplace_back(static_cast<WORD>(ids[static_cast<size_t>(i)]), Trimmed(ascii.c_str(), ascii.size()));
  }
  return out;
}

// The model's papers and sources do not change with the settings: asked once.
const std::vector<std::pair<WORD, std::string>>& JobSettings::Papers() {
  // An empty list counts as not yet asked, so a query that failed is tried again at the next call.
  if (papers_.empty()) papers_ = Named<WORD>(printer_, KLPublicPart(&Dm()), DC_PAPERS, DC_PAPERNAMES, CCHPAPERNAME);
  return papers_;
}
const std::vector<std::pair<WORD, std::string>>& JobSettings::Sources() {
  if (sources_.empty()) sources_ = Named<WORD>(printer_, KLPublicPart(&Dm()), DC_BINS, DC_BINNAMES, CCHBINNAME);
  return sources_;
}

namespace {

// The name of a number in a list of names by number, "" when it has none.
std::string NameOf(const std::vector<std::pair<WORD, std::string>>& names, WORD number) {
  for (const auto& [n, name] : names)
    if (n == number) return name;
  return "";
}

// A paper's name as a person writes it: the model's name without blanks ("B5(JIS)").
std::string Word(std::string name) {
  // Without blanks a value needs no quotes on a command line. Info lists names in this form, and
  // Set puts the model's names through it before comparing, so the two must use the same function.
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

}  // namespace

// Gathers one item in two steps: Range for what the model offers (if withValues), Data for what
// the devmode holds now. If an export refuses, its part stays empty; Set takes empty values as a
// sign that the switches, the stamp and the form are not offered. Some items list their basic
// values without asking.
SettingInfo JobSettings::Info(size_t item, bool withValues) {
  SettingInfo s;
  s.name = kItems[item].name;
  s.what = kItems[item].what;
  Record r;
  const PrivateDevmode& dm = Dm();
  switch (item) {
    case kCopies:
      if (withValues && Range(kCodeCopies, r.p()) == KLDD_OK) s.more = "1.." + std::to_string(r[0]);
      if (Data(kCodeCopies, r.p()) == KLDD_OK) s.current = std::to_string(r[0]);
      break;
    case kCollate:
    case kReverse: {
      const DWORD code = item == kCollate ? kCodeCollate : kCodeReverse;
      if (withValues && Range(code, r.p()) == KLDD_OK) s.values = {"on", "off"};
      if (Data(code, r.p()) == KLDD_OK) s.current = OnOff(r[0] == 1);
      break;
    }
    case kOrientation: {
      s.values = {"portrait"};
      // The capability gives the angle between portrait and landscape, and 0 when there is no
      // landscape.
      if (withValues && Caps(printer_, KLPublicPart(&dm), DC_ORIENTATION, nullptr) > 0)
        s.values.push_back("landscape");
      if (Data(kCodeOrientation, r.p()) == KLDD_OK) s.current = r[0] == 1 ? "portrait" : "landscape";
      break;
    }
    case kPaper: {
      WORD numbers[512] = {};
      // The record starts with five 16-bit fields (least width and length, greatest width and
      // length, the count), so the list's address goes to byte 10.
      r.List(10, numbers);
      const auto& names = Papers();
      if (withValues && Range(kCodePaper, r.p()) == KLDD_OK) {
        // Read as unsigned, so a count with the top bit set is not taken as negative, then held to
        // the array's room.
        const size_t n = std::min<size_t>(static_cast<WORD>(r[4]), 512);
        for (size_t i = 0; i < n; ++i) {
          if (numbers[i] == kUserPaper) {
            // The limits are in 0.1 mm. The lower ones round up and the upper ones down, so each
            // whole millimetre shown passes the check in Set: 1005 gives 101 and 2975 gives 297.
            s.more = "WIDTHxLENGTH in mm (" + std::to_string((r[0] + 9) / 10) + ".." + std::to_string(r[2] / 10) +
                     " x " + std::to_string((r[1] + 9) / 10) + ".." + std::to_string(r[3] / 10) + ")";
            continue;
          }
          // A paper that has a number but no name is left out, since a person could not type it.
          const std::string name = NameOf(names, numbers[i]);
          if (!name.empty()) s.values.push_back(Word(name));
        }
      }
      // A fresh record, because r still carries the list's address. Here the size is in fields 0
      // and 1 and the paper number in field 6: 2100 and 2970 with kUserPaper read as "210x297".
      Record d;
      if (Data(kCodePaper, d.p()) == KLDD_OK)
        s.current = d[6] == kUserPaper ? std::to_string(d[0] / 10) + "x" + std::to_string(d[1] / 10)
                                       : Word(NameOf(names, static_cast<WORD>(d[6])));
      break;
    }
    case kSource: {
      WORD numbers[256] = {};
      r.List(4, numbers);
      const auto& names = Sources();
      if (withValues && Range(kCodeSource, r.p()) == KLDD_OK)
        for (size_t i = 0; i < std::min<size_t>(static_cast<WORD>(r[0]), 256); ++i) {
          const std::string name = NameOf(names, numbers[i]);
          // Several source numbers may share one name; it is listed once, and Set then takes the
          // first number that bears it.
          if (!name.empty() && std::find(s.values.begin(), s.values.end(), Word(name)) == s.values.end())
            s.values.push_back(Word(name));
        }
      LONG current = 0;
      // The current source comes as a 32-bit number, not as a 16-bit field, and is narrowed to
      // match the numbers of Sources().
      if (Data(kCodeSource, r.p()) == KLDD_OK) std::memcpy(&current, r.b, 4), s.current = Word(NameOf(names, static_cast<WORD>(current)));
      break;
    }
    case kColour:
      if (withValues && Range(kCodeColour, r.p()) == KLDD_OK) s.values = {"colour", "mono"};
      if (Data(kCodeColour, r.p()) == KLDD_OK) s.current = r[0] == 2 ? "colour" : "mono";
      break;
    case kNup:
      s.values = {"1"};
      // Both 2 and 4 are offered when the largest merge is at least 4.
      if (withValues && Range(kCodeMerge, r.p()) == KLDD_OK && r[0] >= 4) s.values.insert(s.values.end(), {"2", "4"});
      // The item holds 0 for no merging, shown as "1"; Set turns "1" back into 0.
      if (Data(kCodeMerge, r.p()) == KLDD_OK) s.current = r[0] ? std::to_string(r[0]) : "1";
      break;
    case kZoom:
      s.values = {"off"};
      if (withValues && Range(kCodeZoom, r.p()) == KLDD_OK) {
        // The zoom range has its greatest value in field 1 and its least in field 2, hence the
        // reversed order here and in Set.
        s.more = std::to_string(r[2]) + ".." + std::to_string(r[1]) + " (percent), or a paper size to fit the pages to";
      }
      // Field 4 tells the kind: 0 is off, 1 is a ratio in field 0, and other kinds fit the pages
      // to the paper numbered in field 3.
      if (Data(kCodeZoom, r.p()) == KLDD_OK)
        s.current = r[4] == 0 ? "off" : r[4] == 1 ? std::to_string(r[0]) : Word(NameOf(Papers(), static_cast<WORD>(r[3])));
      break;
    case kSkipBlank:
      s.values = {"on", "off"};
      s.current = OnOff(dm.priv.wJobFlags & KLJOB_SKIP_BLANK);
      break;
    case kStamp:
      if (withValues && Range(kCodeStamp, r.p()) == KLDD_OK) s.values = {"off"}, s.more = "any text";
      if (Data(kCodeStamp, r.p()) == KLDD_OK) s.current = r[0] == 1 ? "\"" + r.TextAt(54) + "\"" : "off";
      break;
    case kForm:
      if (withValues && Range(kCodeForm, r.p()) == KLDD_OK) s.values = {"off"}, s.more = "the name of a stored form";
      // The item tells whether a form is on; the number shown with it comes from the devmode's
      // private part.
      if (Data(kCodeForm, r.p()) == KLDD_OK)
        s.current = r[0] == 0 ? "off" : "overlay form " + std::to_string(dm.priv.lOverlayFormId);
      break;
    case kQuality: {
      // Field 0 is input here: it asks for the presets of the first kind. The count comes back in
      // field 1 and the values in the array, which has room for eight.
      r.Put(0, 1);
      SHORT values[8] = {};
      r.List(6, values);
      if (withValues && Range(kCodeQuality, r.p()) == KLDD_OK)
        for (size_t i = 0; i < std::min<size_t>(static_cast<WORD>(r[1]), 8); ++i)
          for (const Preset& p : kPresets)
            if (p.value == values[i]) s.values.push_back(p.name);
      Record d;
      if (Data(kCodeQuality, d.p()) == KLDD_OK) {
        // Stands unless the devmode holds a preset of the first kind known here: 1 and 11 give
        // "colour-600", while another kind or an unknown value keeps this text.
        s.current = "manual setting";
        for (const Preset& p : kPresets)
          if (d[0] == 1 && d[1] == p.value) s.current = p.name;
      }
      break;
    }
    default: break;
  }
  return s;
}

std::vector<SettingInfo> JobSettings::List(bool values) {
  std::vector<SettingInfo> out;
  for (size_t i = 0; i < kItemCount; ++i) out.push_back(Info(i, values));
  return out;
}

bool JobSettings::Set(const std::string& name, const std::string& value, std::string* error) {
  size_t item = kItemCount;
  // Finds the item by name, takes what the model offers from Info, then turns the value into what
  // the item's export expects: a plain number for some items, the address of a Record for others.
  for (size_t i = 0; i < kItemCount; ++i)
    if (Same(name, kItems[i].name)) item = i;
  if (item == kItemCount) {
    std::string names;
    for (const ItemName& n : kItems) names += (names.empty() ? "" : ", ") + std::string(n.name);
    *error = "no setting \"" + name + "\" (the settings are " + names + ")";
    return false;
  }
  // Asked before anything changes, with the values, because refuse lists them and offered searches
  // them.
  const SettingInfo info = Info(item);
  // Fills *error and returns false, so a case can end with "return refuse()". The text reads like
  // "paper=A9 is not offered; paper takes A4, A3".
  auto refuse = [&](const std::string& why = "") {
    *error = info.name + "=" + value + (why.empty() ? " is not offered" : ": " + why) + "; " + info.name + " takes " +
             Joined(info.values, info.more);
    return false;
  };
  // Hands back the listed spelling, not the typed one: "PORTRAIT" gives "portrait", so the cases
  // below can compare with ==.
  auto offered = [&](std::string* as) {
    for (const std::string& v : info.values)
      if (Same(v, value)) return *as = v, true;
    return false;
  };
  // An export's answer: what it refuses is not offered, its failures are errors.
  auto done = [&](INT result) {
    if (result == KLDD_OK) return true;
    if (result == KLDD_FAILED) {
      *error = "the printer interface cannot set " + info.name + "=" + value;
      return false;
    }
    return refuse();
  };
  std::string v;
  Record r;
  bool on = false;
  long n = 0;
  switch (item) {
    case kCopies: {
      Record range;
      // The upper limit comes from the model at each call, so 0 and counts above it are refused
      // before the export sees them.
      if (Range(kCodeCopies, range.p()) != KLDD_OK || !Number(value, 1, range[0], &n)) return refuse();
      return done(SetData(kCodeCopies, static_cast<ULONG_PTR>(n)));
    }
    case kCollate:
    case kReverse:
      if (info.values.empty() || !Switch(value, &on)) return refuse();
      return done(SetData(item == kCollate ? kCodeCollate : kCodeReverse, on ? 1 : 0));
    case kOrientation:
      if (!offered(&v)) return refuse();
      return done(SetData(kCodeOrientation, v == "portrait" ? 1 : 2));
    case kPaper: {
      const auto& names = Papers();
      WORD number = 0;
      // The name must also be among the offered values: the device capabilities may list papers
      // that the settings export does not.
      for (const auto& [id, paperName] : names)
        if (Same(Word(paperName), value) && std::find(info.values.begin(), info.values.end(), Word(paperName)) != info.values.end())
          number = id;
      long w = 0, l = 0;
      // Searched in lower case so that "210X297" works too; the position is then used on the
      // original value.
      const size_t x = Lower(value).find('x');
      // A free size is tried when no paper name matched and the model lists kUserPaper, which is
      // what fills info.more. "210x297" gives w = 210 and l = 297.
      if (!number && !info.more.empty() && x != std::string::npos && Number(value.substr(0, x), 1, 9999, &w) &&
          Number(value.substr(x + 1), 1, 9999, &l)) {
        // The model's limits of the free size, in 0.1 mm (the export itself takes any).
        Record range;
        // Besides keeping the model's limits, this makes the casts below exact: 9999 mm would be
        // 99990, too large for a 16-bit field, but the limits are themselves 16-bit values.
        if (Range(kCodePaper, range.p()) != KLDD_OK || w * 10 < range[0] || w * 10 > range[2] || l * 10 < range[1] ||
            l * 10 > range[3])
          return refuse();
        r.Put(0, static_cast<SHORT>(w * 10));
        r.Put(2, static_cast<SHORT>(l * 10));
        number = kUserPaper;
      }
      if (!number) return refuse();
      // The number goes to byte 4 when setting, though Data returns it in field 6 (byte 12). The
      // two layouts differ, so a record read by Data cannot be sent back as it is.
      r.Put(4, static_cast<SHORT>(number));
      return done(SetData(kCodePaper, reinterpret_cast<ULONG_PTR>(r.p())));
    }
    case kSource: {
      if (!offered(&v)) return refuse();
      WORD number = 0;
      for (const auto& [id, sourceName] : Sources())
        if (Word(sourceName) == v && !number) number = id;
      return done(SetData(kCodeSource, number));
    }
    case kColour:
      if (!offered(&v)) return refuse();
      return done(SetData(kCodeColour, v == "colour" ? 2 : 1));
    case kNup:
      if (!offered(&v)) return refuse();
      r.Put(0, static_cast<SHORT>(v == "1" ? 0 : std::atoi(v.c_str())));
      r.Put(2, 1);
      return done(SetData(kCodeMerge, reinterpret_cast<ULONG_PTR>(r.p())));
    case kZoom: {
      Record range, paper;
      if (Same(value, "off")) {
        r.Put(8, 0);
        return done(SetData(kCodeZoom, reinterpret_cast<ULONG_PTR>(r.p())));
      }
      // The current paper is needed as well as the range, because a ratio is stored together with
      // the paper it scales onto.
      if (Range(kCodeZoom, range.p()) != KLDD_OK || Data(kCodePaper, paper.p()) != KLDD_OK) return refuse();
      if (Number(value, range[2], range[1], &n)) {
        r.Put(0, static_cast<SHORT>(n));
        r.Put(6, paper[6]);  // the ratio scales onto the paper itself
        r.Put(8, 1);
        return done(SetData(kCodeZoom, reinterpret_cast<ULONG_PTR>(r.p())));
      }
      WORD number = 0;
      // info describes the zoom here, so the offered papers are asked for separately. The
      // free-size entry has no name in values and cannot be chosen as a paper to fit.
      const SettingInfo papers = Info(kPaper);
      for (const auto& [id, paperName] : Papers())
        if (Same(Word(paperName), value) &&
            std::find(papers.values.begin(), papers.values.end(), Word(paperName)) != papers.values.end())
          number = id;
      if (!number) return refuse();
      r.Put(6, static_cast<SHORT>(number));
      r.Put(8, 3);
      r.Put(10, 1);  // centred on the paper
      return done(SetData(kCodeZoom, reinterpret_cast<ULONG_PTR>(r.p())));
    }
    case kSkipBlank:
      // No settings item serves it: the job flag is set in the devmode itself.
      if (!Switch(value, &on)) return refuse();
      // Changes this one bit and leaves the other job flags as they were.
      if (on) Dm().priv.wJobFlags |= KLJOB_SKIP_BLANK;
      else Dm().priv.wJobFlags &= ~KLJOB_SKIP_BLANK;
      return true;
    case kStamp: {
      if (info.values.empty()) return refuse();
      // The record is still all zeros, and 0 in field 0 switches the stamp off.
      if (Same(value, "off")) return done(SetData(kCodeStamp, reinterpret_cast<ULONG_PTR>(r.p())));
      if (value.size() >= sizeof Dm().priv.Stamp.szText) return refuse("the text is longer than 259 bytes");
      // The stamp the devmode holds (its place, size, colour and font) read as the
      // item gives it, then switched on with the text as a text mark.
      const WORD layout = Dm().priv.wLayout;
      // The bit is set for the length of the read. The layout goes back before the result is
      // tested, so a failed read leaves the devmode as it was and switching the stamp on is left
      // to SetData.
      Dm().priv.wLayout |= KLLAYOUT_STAMP;
      const INT read = Data(kCodeStamp, r.p());
      Dm().priv.wLayout = layout;
      if (read != KLDD_OK) return done(read);
      r.Put(0, 1);
      r.Put(46, 1);
      r.Text(54, value, sizeof Dm().priv.Stamp.szText);
      return done(SetData(kCodeStamp, reinterpret_cast<ULONG_PTR>(r.p())));
    }
    case kForm: {
      if (info.values.empty()) return refuse();
      if (Same(value, "off")) return done(SetData(kCodeForm, reinterpret_cast<ULONG_PTR>(r.p())));
      if (value.size() >= MAX_PATH) return refuse("the name is longer than 259 bytes");
      Record level;
      r.Put(0, 4);
      r.Text(4, value, MAX_PATH);
      // The level is read from the same byte of its own item (field 132 is byte 264), so a new
      // form keeps the level in force; 128 is used when that item cannot be read.
      r.Put(264, Data(kCodeLevel, level.p()) == KLDD_OK ? level[132] : 128);
      return done(SetData(kCodeForm, reinterpret_cast<ULONG_PTR>(r.p())));
    }
    case kQuality:
      if (!offered(&v)) return refuse();
      r.Put(0, 1);
      // offered has made sure that v is one of the preset names, so one row matches and field 1 is
      // filled.
      for (const Preset& p : kPresets)
        if (v == p.name) r.Put(2, p.value);
      return done(SetData(kCodeQuality, reinterpret_cast<ULONG_PTR>(r.p())));
    default: return refuse();
  }
}

bool LoadDevmode(const std::string& path, PrivateDevmode* out, std::string* error) {
  // Ties the struct to the file's size: the copy below reads sizeof *out bytes from the loaded
  // text.
  static_assert(sizeof(PrivateDevmode) == kDevmodeBytes);
  std::string bytes;
  // Calls the overload that loads into a string; on its failure *out is left untouched and *error
  // is its own.
  if (!LoadDevmode(path, &bytes, error)) return false;
  std::memcpy(out, bytes.data(), sizeof *out);
  return true;
}

bool SaveDevmode(const std::string& path, const PrivateDevmode& dm, std::string* error) {
  // The view carries an explicit length, so zero bytes inside the devmode do not cut the output
  // short.
  return WriteOut(std::string_view(reinterpret_cast<const char*>(&dm), sizeof dm), path, error);
}

std::string FormatSettings(const std::vector<SettingInfo>& items) {
  std::string out;
  for (const SettingInfo& s : items) {
    char head[160];
    std::snprintf(head, sizeof head, "  %-12s %s (now %s)\n", s.name.c_str(), s.what.c_str(),
                  s.current.empty() ? "unknown" : s.current.c_str());
    out += head;
    // Joined leaves this empty when Info found neither values nor a range, and the line then says
    // that the model does not offer the item.
    const std::string values = Joined(s.values, s.more);
    out += "               " + (values.empty() ? std::string("not offered by this model") : values) + "\n";
  }
  return out;
}

}  // namespace klp
