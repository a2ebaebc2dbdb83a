// The print server's forms: the built-in table in DMPAPER order and the added forms
// kept in forms.bin (EnumFormsA/W, AddFormW, SetFormW, DeleteFormW, GetFormW).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "klcore/codepage.h"
#include "spool_internal.h"

namespace kl::spool {
namespace {

// Keeps the print server's form list and answers queries about it. A read parses forms.bin under
// the shared lock, puts the built-in table in front and packs the result for the caller after the
// lock is gone. An edit takes the exclusive lock, loads the added forms alone, changes that vector
// and writes the whole file back. The lock has to span both load and save, or two processes could
// each overwrite the other's change. Form is the record that parsing, editing and packing share.
struct Form {
  DWORD flags;
  std::u16string name;
  SIZEL size;
  RECTL area;
};

// Holds no imageable area: AllForms makes it the whole sheet.
struct Builtin {
  const char16_t* name;
  LONG cx, cy;  // thousandths of a millimetre
};

// Form i + 1 is DMPAPER value i + 1, so the order is fixed.
const Builtin kBuiltin[] = {
    {u"Letter", 215900, 279400},            {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},           {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},             {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},         {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},                {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},                {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},          {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},            {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},             {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},        {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},      {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},      {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},      {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},       {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},       {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},       {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},       {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},       {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},   {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200}, {u"B4 (ISO)", 250000, 353000},
    {u"Japanese Postcard", 100000, 148000}, {u"9x11", 228600, 279400},
    {u"10x11", 254000, 279400},             {u"15x11", 381000, 279400},
    {u"Envelope Invite", 220000, 220000},
};
constexpr size_t kBuiltinCount = sizeof kBuiltin / sizeof kBuiltin[0];
// Catches a row added or dropped, but not two rows swapped. A4 at index 8, for example, must stay
// there to be DMPAPER value 9.
static_assert(kBuiltinCount == 47);

constexpr DWORD kFormsMagic = 0x4D464C4Bu;  // "KLFM"

std::string FormsFileWin() { return std::string(kSpoolDir) + "\\forms.bin"; }

// Reads the magic, a count, then for each form eight DWORDs and a null-terminated UTF-16 name. An
// empty file is a valid empty list. After false, out may still hold the forms read before the
// damage.
bool ParseForms(const std::string& file, std::vector<Form>* out) {
  out->clear();
  if (file.empty()) return true;
  DWORD magic, count;
  if (!ReadU32(file, 0, &magic) || magic != kFormsMagic || !ReadU32(file, 4, &count)) return false;
  size_t at = 8;
  for (DWORD i = 0; i < count; ++i) {
    DWORD f[8];
    for (int k = 0; k < 8; ++k) {
      // The count is not used to reserve memory, so an absurd one just ends here at the first
      // record the file does not hold.
      if (!ReadU32(file, at + 4 * k, &f[k])) return false;
    }
    at += 32;
    DWORD nameBytes = f[7];
    // The length is in bytes and includes the terminator, so it is even and at least 2. It is
    // compared with what is left of the file before anything is copied.
    if (nameBytes < 2 || nameBytes % 2 || nameBytes > file.size() - at) return false;
    Form form;
    form.flags = f[0];
    form.size = {static_cast<LONG>(f[1]), static_cast<LONG>(f[2])};
    form.area = {static_cast<LONG>(f[3]), static_cast<LONG>(f[4]), static_cast<LONG>(f[5]), static_cast<LONG>(f[6])};
    // The terminator is dropped because the string supplies its own: a stored length of 10 gives 4
    // characters, and 8 bytes are copied.
    form.name.resize(nameBytes / 2 - 1);
    std::memcpy(form.name.data(), file.data() + at, nameBytes - 2);
    at += nameBytes;
    out->push_back(std::move(form));
  }
  // Bytes left over after the last counted form also make the file damaged.
  return at == file.size();
}

// The exact inverse of ParseForms, so field order and widths must change in both together. One
// form named "Slip" takes 32 + 10 bytes after the 8-byte head, 50 in all.
std::string SerializeForms(const std::vector<Form>& forms) {
  std::string out;
  auto u32 = [&](DWORD v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32(kFormsMagic);
  u32(static_cast<DWORD>(forms.size()));
  for (const Form& f : forms) {
    u32(f.flags);
    u32(static_cast<DWORD>(f.size.cx));
    u32(static_cast<DWORD>(f.size.cy));
    u32(static_cast<DWORD>(f.area.left));
    u32(static_cast<DWORD>(f.area.top));
    u32(static_cast<DWORD>(f.area.right));
    u32(static_cast<DWORD>(f.area.bottom));
    u32(static_cast<DWORD>((f.name.size() + 1) * 2));
    out.append(reinterpret_cast<const char*>(f.name.c_str()), (f.name.size() + 1) * 2);
  }
  return out;
}

// The host path of the forms file's lock file (its folder is made on the way).
std::string FormsLockHost() {
  std::string host;
  // Unmappable only when the spool folder is: the forms file's own look-up then
  // fails the call with the error.
  if (!HostOf(std::string(kSpoolDir) + "\\forms.lock", &host, true)) host.clear();
  return host;
}

// The forms file under a cross-process lock (exclusive for edits).
class FormsLock : public FileLock {
 public:
  // The lock sits on forms.lock rather than on forms.bin, so it works before any form has been
  // added and forms.bin exists.
  explicit FormsLock(bool exclusive) : FileLock(FormsLockHost(), exclusive) {}
};

// Callers hold a FormsLock. A file that cannot be read counts as empty, which gives a server
// without added forms an empty list; one that reads but does not parse is ERROR_INVALID_DATA.
bool LoadAdded(std::vector<Form>* forms) {
  std::string host, file;
  if (!HostOf(FormsFileWin(), &host)) return false;
  if (!ReadAll(host, &file)) file.clear();
  if (!ParseForms(file, forms)) return Fail(ERROR_INVALID_DATA, false);
  return true;
}

// Needs the exclusive lock held since the matching LoadAdded. Saving an empty list still writes
// the 8-byte head, so deleting the last form does not remove the file.
bool SaveAdded(const std::vector<Form>& forms) {
  std::string host;
  if (!HostOf(FormsFileWin(), &host, true)) return false;
  return WriteAllAtomic(host, SerializeForms(forms));
}

// Built-in forms come first in table order, so index i stays DMPAPER value i + 1 and added forms
// start at index 47. A built-in A4 gets the area 0, 0, 210000, 297000.
std::vector<Form> AllForms(const std::vector<Form>& added) {
  std::vector<Form> all;
  all.reserve(kBuiltinCount + added.size());
  for (const Builtin& b : kBuiltin) all.push_back({FORM_BUILTIN, b.name, {b.cx, b.cy}, {0, 0, b.cx, b.cy}});
  all.insert(all.end(), added.begin(), added.end());
  return all;
}

// Every form of the server (the built-in ones, then the added ones), read under the
// shared lock; false with the error set when the forms file is damaged.
bool ReadAllForms(std::vector<Form>* all) {
  std::vector<Form> added;
  {
    // The inner block releases the lock as soon as the added forms are in memory; merging needs no
    // file.
    FormsLock lock(false);
    if (!LoadAdded(&added)) return false;
  }
  *all = AllForms(added);
  return true;
}

// Compares folded names on both sides. Letter is index 0, so a hit has to be tested with >= 0 and
// not as a truth value.
long FindBuiltin(const std::u16string& name) {
  std::u16string key = FoldName(name);
  for (size_t i = 0; i < kBuiltinCount; ++i) {
    if (FoldName(kBuiltin[i].name) == key) return static_cast<long>(i);
  }
  return -1;
}

// The index holds only until the vector changes. At most one form should match, since adding and
// renaming both refuse a taken name.
long FindAdded(const std::vector<Form>& added, const std::u16string& name) {
  std::u16string key = FoldName(name);
  for (size_t i = 0; i < added.size(); ++i) {
    if (FoldName(added[i].name) == key) return static_cast<long>(i);
  }
  return -1;
}

// Loads the added forms and finds the one of this name, to change or delete it: a
// built-in name is ERROR_INVALID_PARAMETER, an unknown one ERROR_INVALID_FORM_NAME.
// Its index, or -1 with the error set.
long FindAddedToChange(std::vector<Form>* added, const std::u16string& name) {
  // Loading comes first, so a damaged file is reported even when the name is a built-in one.
  if (!LoadAdded(added)) return -1;
  if (FindBuiltin(name) >= 0) return Fail(ERROR_INVALID_PARAMETER, -1L);
  long i = FindAdded(*added, name);
  if (i < 0) return Fail(ERROR_INVALID_FORM_NAME, -1L);
  return i;
}

// Checks a caller's FORM_INFO_1W and turns it into a form to store.
bool FormFromInfo(const FORM_INFO_1W* info, Form* out) {
  if (!info || !info->pName || !*info->pName) return Fail(ERROR_INVALID_PARAMETER, false);
  // One unsigned comparison admits the values 0 to 2 and rejects everything above.
  if (info->Flags > FORM_PRINTER) return Fail(ERROR_INVALID_PARAMETER, false);
  const SIZEL& s = info->Size;
  const RECTL& a = info->ImageableArea;
  // The area must be non-empty and lie within the sheet, though it may touch the edges. On a
  // 100000 by 50000 sheet a right edge of 100000 passes and 100001 fails.
  if (s.cx <= 0 || s.cy <= 0 || a.left < 0 || a.top < 0 || a.left >= a.right || a.top >= a.bottom ||
      a.right > s.cx || a.bottom > s.cy) {
    return Fail(ERROR_INVALID_FORM_SIZE, false);
  }
  std::u16string name(info->pName);
  // Allows up to 63 UTF-16 units, which makes 64 with the terminator.
  if (name.size() >= 64) return Fail(ERROR_INVALID_FORM_NAME, false);
  // Added forms are never built-in: the value 1 is taken as a printer's form.
  *out = {info->Flags == FORM_USER ? FORM_USER : FORM_PRINTER, name, s, a};
  return true;
}

// Wide must match the character type of Info's pName. The array is taken before any string because
// callers read the buffer as an array from its first byte.
template <class Info, bool Wide>
void PackForms(Packer& k, const std::vector<Form>& forms) {
  auto* arr = static_cast<Info*>(k.Take(sizeof(Info) * forms.size(), 4));
  for (size_t i = 0; i < forms.size(); ++i) {
    // Requested before the null check, so the packer is asked for every name even when there is no
    // array to fill.
    auto name = k.StrAs<Wide>(forms[i].name);
    if (!arr) continue;
    arr[i].Flags = forms[i].flags;
    arr[i].pName = name;
    arr[i].Size = forms[i].size;
    arr[i].ImageableArea = forms[i].area;
  }
}

template <class Info, bool Wide>
BOOL EnumImpl(HANDLE h, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
  if (!GetPrinter(h, true)) return FALSE;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *returned = 0;
  std::vector<Form> all;
  if (!ReadAllForms(&all)) return FALSE;
  BOOL ok = PackOut(buf, cb, needed, [&](Packer& k) { PackForms<Info, Wide>(k, all); });
  // The count is set after packing succeeds; a buffer that is too small leaves it at 0.
  if (ok) *returned = static_cast<DWORD>(all.size());
  return ok;
}

}  // namespace
}  // namespace kl::spool

using kl::Fail;
using namespace kl::spool;

KLAPI BOOL EnumFormsA(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) noexcept try {
  return EnumImpl<FORM_INFO_1A, false>(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
} KL_CATCH(FALSE)

KLAPI BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) noexcept try {
  return EnumImpl<FORM_INFO_1W, true>(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
} KL_CATCH(FALSE)

KLAPI BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) noexcept try {
  if (!GetPrinter(hPrinter, true)) return FALSE;
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  Form form;
  // Bad input is turned away before the lock is taken, so it never holds up other processes.
  if (!FormFromInfo(reinterpret_cast<const FORM_INFO_1W*>(pForm), &form)) return FALSE;
  FormsLock lock(true);
  std::vector<Form> added;
  if (!LoadAdded(&added)) return FALSE;
  // Both lists are searched because names are unique across them; GetFormW stops at the first
  // match.
  if (FindBuiltin(form.name) >= 0 || FindAdded(added, form.name) >= 0) return Fail(ERROR_FILE_EXISTS, FALSE);
  added.push_back(form);
  return SaveAdded(added) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm) noexcept try {
  if (!GetPrinter(hPrinter, true)) return FALSE;
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!pFormName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Form form;
  if (!FormFromInfo(reinterpret_cast<const FORM_INFO_1W*>(pForm), &form)) return FALSE;
  FormsLock lock(true);
  std::vector<Form> added;
  // The index stays right up to the save because the exclusive lock is already held.
  long i = FindAddedToChange(&added, pFormName);
  if (i < 0) return FALSE;
  // A rename must not take the name of another form.
  long other = FindAdded(added, form.name);
  // Finding the form itself is fine, so its size can change under the same name. With "Slip" at 0
  // and "Tag" at 1, storing Slip as "Slip" passes, while "Tag" or "A4" gives ERROR_FILE_EXISTS.
  if (FindBuiltin(form.name) >= 0 || (other >= 0 && other != i)) return Fail(ERROR_FILE_EXISTS, FALSE);
  // Replaces the whole record, name and flags included, and keeps its place in the enumeration.
  added[static_cast<size_t>(i)] = form;
  return SaveAdded(added) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) noexcept try {
  if (!GetPrinter(hPrinter, true)) return FALSE;
  if (!pFormName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FormsLock lock(true);
  std::vector<Form> added;
  long i = FindAddedToChange(&added, pFormName);
  if (i < 0) return FALSE;
  // Later added forms move down one place in the enumeration.
  added.erase(added.begin() + i);
  return SaveAdded(added) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL GetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                    LPDWORD pcbNeeded) noexcept try {
  if (!GetPrinter(hPrinter, true)) return FALSE;
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!pFormName || !pcbNeeded) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<Form> all;
  // The whole list is read even for a built-in name, so a damaged forms file fails that look-up
  // too.
  if (!ReadAllForms(&all)) return FALSE;
  std::u16string key = FoldName(pFormName);
  for (const Form& f : all) {
    if (FoldName(f.name) != key) continue;
    // A list of one lets PackForms lay out the answer just as an enumeration would.
    std::vector<Form> one{f};
    return PackOut(pForm, cbBuf, pcbNeeded, [&](Packer& k) { PackForms<FORM_INFO_1W, true>(k, one); });
  }
  return Fail(ERROR_INVALID_FORM_NAME, FALSE);
} KL_CATCH(FALSE)
