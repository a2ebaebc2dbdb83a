// Printers kept as files under the root: installation, OpenPrinter/ClosePrinter,
// GetPrinter and GetPrinterDriver level 2, printer data values, write-fault hooks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "klcore/codepage.h"
#include "klsystem/ini.h"
#include "klwin/winddiui.h"
#include "spool_internal.h"
#include "kl/bytes.h"

namespace kl::spool {

// -1 marks a descriptor that was never opened. Only the descriptors are released: the spool file
// itself stays on disk.
Job::~Job() {
  if (outFd >= 0) close(outFd);
  if (spoolFd >= 0) close(spoolFd);
}

// The shared pointer keeps the object alive while a caller works with it, even when another thread
// closes the handle meanwhile. The server flag is set before the handle exists, so it is read
// without the lock.
std::shared_ptr<PrinterObject> GetPrinter(HANDLE h, bool allowServer) {
  auto p = Get<PrinterObject>(h, Kind::Printer);
  if (!p) return nullptr;
  if (p->server && !allowServer) return Fail(ERROR_INVALID_HANDLE, std::shared_ptr<PrinterObject>());
  return p;
}

// Folds one UTF-16 unit at a time, so the length never changes. The result serves for comparing
// and as a map key; stored names keep the spelling they were given.
std::u16string FoldName(const std::u16string& s) {
  std::u16string f = s;
  for (WCHAR& c : f) c = UpperW(c);
  return f;
}

bool HostOf(const std::string& win, std::string* host, bool makeParents) {
  if (!HostPath(win.c_str(), host)) return Fail(ERROR_INVALID_NAME, false);
  // Creates the folders above the last component only, so a caller wanting a folder names a file
  // inside it. An error here is dropped and shows up when the file is opened.
  if (makeParents) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*host).parent_path(), ec);
  }
  return true;
}

bool ReadAll(const std::string& host, std::string* data) { return ReadWholeFile(host, data); }

bool WriteFd(int fd, const void* data, size_t n) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (w < 0 && errno == EINTR) continue;
    // A write that accepts nothing counts as a full disk; retrying it could loop forever.
    if (w <= 0) return Fail(ErrorFromErrno(w < 0 ? errno : ENOSPC), false);
    // After a short write the rest follows: with 10 bytes asked and 4 taken, the next round writes
    // 6 from offset 4.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteAllAtomic(const std::string& host, const std::string& data) {
  // The temporary file lies beside the target so the rename stays within one file system, which
  // makes it atomic. The process id keeps processes apart but not threads, so writers of one file
  // within a process must take turns, as WriteValue does under its DataLock.
  std::string tmp = host + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(ErrorFromErrno(errno), false);
  bool ok = WriteFd(fd, data.data(), data.size());
  close(fd);
  if (ok && rename(tmp.c_str(), host.c_str()) != 0) ok = Fail(ErrorFromErrno(errno), false);
  // On failure the target keeps its former content and only the temporary file is removed.
  if (!ok) unlink(tmp.c_str());
  return ok;
}

FileLock::FileLock(const std::string& hostPath, bool exclusive) {
  fd_ = open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    // flock may be interrupted by a signal while it waits, so it is tried again. The lock belongs
    // to this open of the file, so two FileLock objects exclude each other even within one
    // process.
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
  }
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock; the lock file itself stays for the next user.
  if (fd_ >= 0) close(fd_);
}

bool ReadU32(const std::string& file, size_t at, DWORD* v) {
  // The whole four-byte range is checked before reading, and *v stays untouched on failure, so
  // callers must look at the result first.
  if (!KLRangeInside(at, 4, file.size())) return false;
  *v = KLReadU32(file.data() + at);
  return true;
}

LPSTR Packer::StrA(const std::u16string& s) {
  // The room needed is known only after the conversion, as one character may take several bytes in
  // the code page. Both packing passes convert the same text and so ask for the same size.
  std::string a = WideToAnsi(s.data(), static_cast<int>(s.size()));
  auto* p = static_cast<LPSTR>(Take(a.size() + 1, 1));
  if (p) std::memcpy(p, a.c_str(), a.size() + 1);
  return p;
}

namespace {

// Characters kept as they are in a printer's folder name; everything else is %XX.
bool PlainInFolderName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '(' || c == ')' || c == ' ';
}

// Turns a printer name into a folder name byte by byte over its UTF-8 form: "Lab/2 " becomes
// "Lab%2F2%20". The percent sign is escaped too, so different names can't meet in one folder name,
// and dots are escaped, so no name can turn into "..".
std::string FolderName(const std::u16string& name) {
  std::string utf8 = Utf8FromUtf16(name.c_str());
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    // A trailing blank would be dropped by the path mapping: escape it.
    if (PlainInFolderName(c) && !(c == ' ' && (i + 1 == utf8.size() || i == 0))) {
      out += c;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      // The BYTE cast keeps bytes from 0x80 up positive; as signed chars they would index before
      // the table.
      out += hex[static_cast<BYTE>(c) >> 4];
      out += hex[static_cast<BYTE>(c) & 15];
    }
  }
  return out;
}

std::string PrinterDirWin(const std::u16string& name) {
  return std::string(kSpoolDir) + "\\printers\\" + FolderName(name);
}

bool ValidPrinterName(const std::u16string& name) {
  // Line breaks would split the Name line in printer.ini. The length counts UTF-16 units, not the
  // bytes of the escaped folder name, which can be several times longer.
  return !name.empty() && name.size() < 220 && name.find_first_of(u"\\,\r\n") == std::u16string::npos;
}

// A missing key and an empty value both come back as empty text, which LoadConfig uses to reject a
// file without a printer name.
std::u16string FromIni(const IniText& ini, const char* section, const char* key) {
  std::string v;
  if (!ini.Value(section, key, &v)) return u"";
  return Utf16FromUtf8(v);
}

// The default stands in for a missing or empty value only. Text that isn't a number reads as 0.
DWORD IntFromIni(const IniText& ini, const char* section, const char* key, DWORD def) {
  std::string v;
  if (!ini.Value(section, key, &v) || v.empty()) return def;
  return static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10));
}

// Values are written in quotes so leading and trailing blanks survive the reading.
void IniLine(std::string* out, const char* key, const std::u16string& value) {
  *out += key;
  *out += "=\"" + Utf8FromUtf16(value.c_str()) + "\"\r\n";
}

// Reads the devmode stored for a printer. Empty when none is stored; false when the
// file is damaged (its size disagrees with the sizes it gives).
bool LoadDevmode(const std::string& dirWin, std::string* dm) {
  std::string host, data;
  dm->clear();
  if (!HostOf(dirWin + "\\devmode.bin", &host)) return false;
  if (!ReadAll(host, &data)) return true;  // none stored
  // The file must at least reach past dmFields, which also covers dmSize and dmDriverExtra, the
  // two sizes read next.
  if (data.size() < offsetof(DEVMODEW, dmFields) + 4) return false;
  WORD size, extra;
  std::memcpy(&size, data.data() + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&extra, data.data() + offsetof(DEVMODEW, dmDriverExtra), 2);
  // The sizes must account for the file exactly: dmSize 220 with dmDriverExtra 100 needs 320
  // bytes. DevmodeToAnsi relies on this when it takes the private bytes from offset dmSize.
  if (size < offsetof(DEVMODEW, dmFields) + 4 || size_t{size} + extra != data.size()) return false;
  *dm = std::move(data);
  return true;
}

// Printer data values: the whole set is read and written at once under a lock.
struct Value {
  // One stored value. The name is held without its terminator, and string types hold UTF-16 bytes
  // whichever API set them, because SetData converts ANSI input first.
  DWORD type;
  std::u16string name;
  std::string data;
};
constexpr DWORD kDataMagic = 0x44504C4Bu;  // "KLPD"

// The layout is an 8-byte header (magic, count), then per value 12 bytes of type and sizes, the
// name with its terminator, and the data. A value "Ab" with 4 data bytes takes 12 + 6 + 4 = 22
// bytes, so a file holding just that is 30 long.
bool ParseValues(const std::string& file, std::vector<Value>* out) {
  out->clear();
  // No file and an empty file both mean a printer without values, not a damaged one.
  if (file.empty()) return true;
  DWORD magic, count;
  if (!ReadU32(file, 0, &magic) || magic != kDataMagic || !ReadU32(file, 4, &count)) return false;
  size_t at = 8;
  for (DWORD i = 0; i < count; ++i) {
    DWORD type, nameBytes, dataBytes;
    if (!ReadU32(file, at, &type) || !ReadU32(file, at + 4, &nameBytes) || !ReadU32(file, at + 8, &dataBytes))
      return false;
    at += 12;
    // The three reads above prove that at is still within the file, and nameBytes is checked
    // before it is subtracted, so neither subtraction can wrap below zero.
    if (nameBytes < 2 || nameBytes % 2 || nameBytes > file.size() - at || dataBytes > file.size() - at - nameBytes) {
      return false;
    }
    Value v;
    v.type = type;
    // The stored size includes the terminator: 6 bytes give 6 / 2 - 1 = 2 characters.
    v.name.resize(nameBytes / 2 - 1);
    std::memcpy(v.name.data(), file.data() + at, nameBytes - 2);
    at += nameBytes;
    v.data.assign(file, at, dataBytes);
    at += dataBytes;
    out->push_back(std::move(v));
  }
  // Bytes left over after the last value mean that the count and the content disagree, so the file
  // is refused.
  return at == file.size();
}

// Writes exactly the layout ParseValues reads. The numbers go out in the host's byte order and are
// read back as little-endian, so the two agree on little-endian hosts.
std::string SerializeValues(const std::vector<Value>& values) {
  std::string out;
  auto u32 = [&](DWORD v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32(kDataMagic);
  u32(static_cast<DWORD>(values.size()));
  for (const Value& v : values) {
    u32(v.type);
    u32(static_cast<DWORD>((v.name.size() + 1) * 2));
    u32(static_cast<DWORD>(v.data.size()));
    out.append(reinterpret_cast<const char*>(v.name.c_str()), (v.name.size() + 1) * 2);
    out += v.data;
  }
  return out;
}

// The printer's data values are locked through a lock file beside them.
class DataLock : public FileLock {
 public:
  // The lock can't sit on printerdata.bin itself: each rewrite replaces that file by a rename, and
  // a lock on the old file would not hold off someone opening the new one.
  DataLock(const std::string& dirHost, bool exclusive) : FileLock(dirHost + "/printerdata.lock", exclusive) {}
};

bool DirHost(const PrinterObject& p, std::string* host) { return HostOf(p.dirWin, host); }

DWORD ReadValue(PrinterObject& p, const std::u16string& name, Value* found) {
  std::string dir, file;
  if (!DirHost(p, &dir)) return ERROR_INVALID_HANDLE;
  std::vector<Value> values;
  {
    // Held only while reading. The file is read whole, so parsing and searching can go on after
    // other processes may write again.
    DataLock lock(dir, false);
    if (!ReadAll(dir + "/printerdata.bin", &file)) file.clear();
  }
  if (!ParseValues(file, &values)) return ERROR_INVALID_DATA;
  std::u16string key = FoldName(name);
  for (Value& v : values) {
    if (FoldName(v.name) == key) {
      *found = std::move(v);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Sets (data != NULL) or deletes a value.
DWORD WriteValue(PrinterObject& p, const std::u16string& name, DWORD type, const std::string* data) {
  std::string dir, file;
  if (!DirHost(p, &dir)) return ERROR_INVALID_HANDLE;
  // The exclusive lock spans reading, changing and rewriting. Were it released in between, two
  // writers could start from the same set and the later one would drop the earlier one's change.
  DataLock lock(dir, true);
  if (!ReadAll(dir + "/printerdata.bin", &file)) file.clear();
  std::vector<Value> values;
  if (!ParseValues(file, &values)) return ERROR_INVALID_DATA;
  std::u16string key = FoldName(name);
  bool seen = false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (FoldName(values[i].name) != key) continue;
    seen = true;
    if (data) {
      // An existing value keeps the spelling of its name: setting "PAPER" over "Paper" changes
      // type and data only.
      values[i].type = type;
      values[i].data = *data;
    } else {
      values.erase(values.begin() + static_cast<long>(i));
    }
    // Names are unique apart from case, since a new one is added only when no match was found, so
    // the search can end. After an erase the index would be off as well.
    break;
  }
  // Deleting an absent value leaves the file unwritten. It also ensures that data is not null
  // where the new value is added.
  if (!seen && !data) return ERROR_FILE_NOT_FOUND;
  if (!seen) values.push_back({type, name, *data});
  if (!WriteAllAtomic(dir + "/printerdata.bin", SerializeValues(values))) return GetLastError();
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// Process-wide fault settings, kept by name rather than by handle, so they can be made before the
// printer is opened. The lock covers both containers and the counters inside byPrinter.
struct FaultTable {
  std::mutex lock;
  std::map<std::u16string, Fault> byPrinter;
  std::set<std::u16string> dataWrites;  // printer name, NUL, value name (folded)
};

FaultTable& Faults() {
  // Deliberately never freed, so calls made while the process is shutting down still find a valid
  // table.
  static FaultTable* t = new FaultTable;
  return *t;
}

bool Decide(Fault& f, DWORD cb, DWORD* take) {
  *take = cb;
  switch (f.mode) {
    case KL_WRITEFAULT_FAIL:
      // With n = 2 the first two writes pass and count, and from the third on each one fails.
      if (f.calls < f.n) { ++f.calls; return true; }
      return false;
    // Cuts each write to at most n bytes and counts nothing: with n = 4, a write of 10 accepts 4
    // and one of 3 accepts 3.
    case KL_WRITEFAULT_PARTIAL:
      *take = std::min(cb, f.n);
      return true;
    case KL_WRITEFAULT_ZERO:
      // Like the fail mode for the first n writes; after those, a write succeeds but accepts
      // nothing.
      if (f.calls < f.n) { ++f.calls; return true; }
      *take = 0;
      return true;
    default:
      return true;
  }
}

// NULL becomes empty text. Where the two differ in meaning, as in OpenPrinterA, the caller tests
// the pointer itself.
std::u16string WideOf(LPCSTR s) { return s ? AnsiToWide(s) : std::u16string(); }

}  // namespace

bool ApplyFault(PrinterObject& p, DWORD cb, DWORD* take) {
  // Called with p.lock held.
  if (p.hasFault) return Decide(p.fault, cb, take);
  // A handle without its own setting falls back to the printer's, whose counter is shared by all
  // handles of that printer. The table's lock is taken inside p.lock; keep that order to avoid a
  // deadlock.
  FaultTable& t = Faults();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byPrinter.find(FoldName(p.name));
  if (it == t.byPrinter.end()) {
    *take = cb;
    return true;
  }
  return Decide(it->second, cb, take);
}

// DEVMODEA of a stored DEVMODEW: the two names through the ANSI code page, the
// other public fields as they are (as far as the W form's dmSize has them), then
// the driver's private bytes.
std::string DevmodeToAnsi(const std::string& w) {
  const auto* dw = reinterpret_cast<const BYTE*>(w.data());
  WORD size, extra;
  std::memcpy(&size, dw + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&extra, dw + offsetof(DEVMODEW, dmDriverExtra), 2);
  DEVMODEW full{};
  // A shorter structure leaves the remaining fields zero, and one longer than this DEVMODEW is cut
  // to the known fields.
  std::memcpy(&full, dw, std::min<size_t>(size, sizeof full));
  DEVMODEA a{};
  auto name = [](const WCHAR* src, BYTE* dst) {
    // A name that fills the whole array has no terminator, so the search is bounded by the array's
    // length.
    std::u16string s(src, std::find(src, src + CCHDEVICENAME, u'\0'));
    std::string n = WideToAnsi(s.data(), static_cast<int>(s.size()));
    // Copies one byte less than the field holds; the zeroed structure then supplies the
    // terminator.
    std::memcpy(dst, n.data(), std::min<size_t>(n.size(), CCHDEVICENAME - 1));
  };
  name(full.dmDeviceName, a.dmDeviceName);
  std::memcpy(&a.dmSpecVersion, &full.dmSpecVersion, offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion));
  name(full.dmFormName, a.dmFormName);
  std::memcpy(&a.dmLogPixels, &full.dmLogPixels, sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels));
  // Each name shrinks from two bytes per character to one, saving CCHDEVICENAME = 32 bytes. A full
  // dmSize of 220 becomes 156; a short one of 76, which ends before the form name, loses a single
  // name's share and becomes 44.
  WORD sizeA = static_cast<WORD>(size >= offsetof(DEVMODEW, dmLogPixels) ? size - 2 * CCHDEVICENAME : size - CCHDEVICENAME);
  sizeA = std::min<WORD>(sizeA, sizeof(DEVMODEA));
  a.dmSize = sizeA;
  a.dmDriverExtra = extra;
  std::string out(reinterpret_cast<const char*>(&a), sizeA);
  // The private bytes begin at the dmSize the source states, not at sizeof(DEVMODEW), so they are
  // found behind shorter and longer structures too.
  out.append(w, size, extra);
  return out;
}

bool LoadConfig(const std::string& dirWin, PrinterConfig* cfg) {
  std::string host, text;
  if (!HostOf(dirWin + "\\printer.ini", &host) || !ReadAll(host, &text)) {
    return Fail(ERROR_INVALID_PRINTER_NAME, false);
  }
  IniText ini(std::move(text));
  cfg->name = FromIni(ini, "Printer", "Name");
  // A file without a name is treated like a missing printer, with the same error.
  if (cfg->name.empty()) return Fail(ERROR_INVALID_PRINTER_NAME, false);
  cfg->share = FromIni(ini, "Printer", "ShareName");
  cfg->port = FromIni(ini, "Printer", "Port");
  cfg->driver = FromIni(ini, "Printer", "DriverName");
  cfg->comment = FromIni(ini, "Printer", "Comment");
  cfg->location = FromIni(ini, "Printer", "Location");
  cfg->sepFile = FromIni(ini, "Printer", "SepFile");
  cfg->printProcessor = FromIni(ini, "Printer", "PrintProcessor");
  cfg->datatype = FromIni(ini, "Printer", "Datatype");
  cfg->parameters = FromIni(ini, "Printer", "Parameters");
  cfg->attributes = IntFromIni(ini, "Printer", "Attributes", PRINTER_ATTRIBUTE_LOCAL);
  cfg->priority = IntFromIni(ini, "Printer", "Priority", 1);
  // The driver name is stored twice: this one serves GetPrinterDriver and the DriverName above
  // serves GetPrinter. KLSpoolInstallPrinter writes both from pDriverName.
  cfg->driverName = FromIni(ini, "Driver", "Name");
  cfg->environment = FromIni(ini, "Driver", "Environment");
  cfg->driverPath = FromIni(ini, "Driver", "DriverPath");
  cfg->dataFile = FromIni(ini, "Driver", "DataFile");
  cfg->configFile = FromIni(ini, "Driver", "ConfigFile");
  cfg->version = IntFromIni(ini, "Driver", "Version", 2);
  return true;
}

}  // namespace kl::spool

using kl::Fail;
using namespace kl::spool;

// Checks all input before touching the disk, then writes the printer's folder. The presence of
// printer.ini is what makes a printer exist, so that file is written last and is also what the
// test for an existing printer looks at.
KLAPI BOOL KLSpoolInstallPrinter(const KL_PRINTER_SETUP* s) noexcept try {
  if (!s) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string name = WideOf(s->pPrinterName);
  if (!ValidPrinterName(name)) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  if (!s->pDriverName || !*s->pDriverName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const LPCSTR strings[] = {s->pDriverName, s->pPortName, s->pDriverPath, s->pDataFile, s->pConfigFile,
                            s->pEnvironment, s->pShareName, s->pComment, s->pLocation, s->pSepFile,
                            s->pPrintProcessor, s->pDatatype, s->pParameters};
  for (LPCSTR str : strings) {
    // A line break inside a value would end its line in printer.ini and let the rest be read as
    // another entry.
    if (str && std::strpbrk(str, "\r\n")) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::string dm;
  if (s->pDevMode) {
    WORD size = s->pDevMode->dmSize, extra = s->pDevMode->dmDriverExtra;
    if (size < offsetof(DEVMODEW, dmFields) + 4) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Takes the private driver bytes behind the structure as well, so the caller must supply
    // dmSize + dmDriverExtra readable bytes.
    dm.assign(reinterpret_cast<const char*>(s->pDevMode), size_t{size} + extra);
  }
  std::string dirWin = PrinterDirWin(name), dirHost;
  // Named with the file so that HostOf creates the printer's own folder, the file's parent. The
  // file name is then taken off again.
  if (!HostOf(dirWin + "\\printer.ini", &dirHost, true)) return FALSE;
  dirHost = std::filesystem::path(dirHost).parent_path().string();
  std::error_code ec;
  if (std::filesystem::exists(dirHost + "/printer.ini", ec)) {
    if (!(s->Flags & KL_SETUP_REPLACE)) return Fail(ERROR_PRINTER_ALREADY_EXISTS, FALSE);
    // Replacing starts from an empty folder: the old devmode and the printer data values go as
    // well.
    std::filesystem::remove_all(dirHost, ec);
    std::filesystem::create_directories(dirHost, ec);
  }
  // NULL and empty text both select the default. The numbers below follow the same rule, with 0
  // standing for not given.
  auto orDefault = [](LPCSTR v, const char* def) { return WideOf(v && *v ? v : def); };
  std::string ini = "[Printer]\r\n";
  IniLine(&ini, "Name", name);
  IniLine(&ini, "ShareName", WideOf(s->pShareName));
  IniLine(&ini, "Port", orDefault(s->pPortName, "FILE:"));
  IniLine(&ini, "DriverName", WideOf(s->pDriverName));
  IniLine(&ini, "Comment", WideOf(s->pComment));
  IniLine(&ini, "Location", WideOf(s->pLocation));
  IniLine(&ini, "SepFile", WideOf(s->pSepFile));
  IniLine(&ini, "PrintProcessor", orDefault(s->pPrintProcessor, "WinPrint"));
  IniLine(&ini, "Datatype", orDefault(s->pDatatype, "RAW"));
  IniLine(&ini, "Parameters", WideOf(s->pParameters));
  ini += "Attributes=" + std::to_string(s->Attributes ? s->Attributes : PRINTER_ATTRIBUTE_LOCAL) + "\r\n";
  ini += "Priority=" + std::to_string(s->Priority ? s->Priority : 1) + "\r\n";
  ini += "\r\n[Driver]\r\n";
  IniLine(&ini, "Name", WideOf(s->pDriverName));
  IniLine(&ini, "Environment", orDefault(s->pEnvironment, "Windows NT x86"));
  ini += "Version=" + std::to_string(s->cVersion ? s->cVersion : 2) + "\r\n";
  IniLine(&ini, "DriverPath", WideOf(s->pDriverPath));
  IniLine(&ini, "DataFile", WideOf(s->pDataFile));
  IniLine(&ini, "ConfigFile", WideOf(s->pConfigFile));
  // The devmode first: a printer becomes visible only with its printer.ini.
  if (!dm.empty() && !WriteAllAtomic(dirHost + "/devmode.bin", dm)) return FALSE;
  if (!WriteAllAtomic(dirHost + "/printer.ini", ini)) return FALSE;
  // Only the answer 1 keeps the printer. A refusal and a missing configuration file or entry both
  // undo the installation, so with this flag a driver without the entry can't be installed.
  if ((s->Flags & KL_SETUP_INITIALIZE) && PrinterEvent(name, PRINTER_EVENT_INITIALIZE, 0) != 1) {
    // Saved before the folder is removed, since that work could change the last error.
    DWORD e = GetLastError();
    std::filesystem::remove_all(dirHost, ec);
    return Fail(e, FALSE);
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLSpoolDeletePrinter(LPCSTR pPrinterName) noexcept try {
  std::u16string name = WideOf(pPrinterName);
  std::string host;
  if (!ValidPrinterName(name) || !HostOf(PrinterDirWin(name), &host)) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  std::error_code ec;
  if (!std::filesystem::exists(host + "/printer.ini", ec)) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  (void)PrinterEvent(name, PRINTER_EVENT_DELETE, 0);
  // Comes after the event because the interface library is found through the stored configuration.
  // The event's answer is ignored, so a driver can't prevent the deletion.
  std::filesystem::remove_all(host, ec);
  return ec ? Fail(ERROR_ACCESS_DENIED, FALSE) : TRUE;
} KL_CATCH(FALSE)

namespace {

// A null name opens the server object, while an empty one fails the name check. *ph is cleared
// first, so a failed open doesn't leave an old handle value behind.
BOOL OpenCommon(const std::u16string* name, LPHANDLE ph, const std::u16string& datatype) {
  if (!ph) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *ph = nullptr;
  auto p = std::make_shared<PrinterObject>();
  if (!name) {
    p->server = true;
  } else {
    if (!ValidPrinterName(*name)) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
    PrinterConfig cfg;
    std::string dirWin = PrinterDirWin(*name);
    // The name stored in the file must agree, apart from case, with the one asked for; finding a
    // folder alone is not enough.
    if (!LoadConfig(dirWin, &cfg) || FoldName(cfg.name) != FoldName(*name)) {
      return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
    }
    // The stored spelling is kept, whatever case the caller used.
    p->name = cfg.name;
    p->dirWin = dirWin;
  }
  // Filled in before the handle is created, so no other thread can see the object half set and no
  // lock is needed.
  p->datatype = datatype;
  *ph = kl::NewHandle(p);
  return TRUE;
}

}  // namespace

KLAPI BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) noexcept try {
  std::u16string name = WideOf(pPrinterName);
  std::u16string dt = pDefault && pDefault->pDatatype ? WideOf(pDefault->pDatatype) : u"";
  // The pointer, not the converted text, decides between server and printer, because WideOf turns
  // NULL into empty text as well.
  return OpenCommon(pPrinterName ? &name : nullptr, phPrinter, dt);
} KL_CATCH(FALSE)

KLAPI BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) noexcept try {
  std::u16string name = pPrinterName ? std::u16string(pPrinterName) : u"";
  std::u16string dt = pDefault && pDefault->pDatatype ? std::u16string(pDefault->pDatatype) : u"";
  return OpenCommon(pPrinterName ? &name : nullptr, phPrinter, dt);
} KL_CATCH(FALSE)

KLAPI BOOL ClosePrinter(HANDLE hPrinter) noexcept try {
  auto p = GetPrinter(hPrinter, true);
  if (!p) return FALSE;
  bool open;
  {
    // The lock is held only to look at the job, so EndDocPrinter runs without it; std::mutex can't
    // be locked twice by one thread.
    std::lock_guard<std::mutex> g(p->lock);
    open = p->job != nullptr;
  }
  // An open job is ended first. Its result is not looked at: the handle is closed either way.
  if (open) EndDocPrinter(hPrinter);
  return kl::CloseObjectHandle(hPrinter) ? TRUE : FALSE;
} KL_CATCH(FALSE)

namespace {

template <bool Wide>
BOOL GetPrinterImpl(HANDLE h, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  auto p = GetPrinter(h, false);
  if (!p) return FALSE;
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  PrinterConfig cfg;
  std::string dm;
  // Read once, before packing. Both passes work on this copy, so a change by another process can't
  // make the written data larger than the measured size.
  if (!LoadConfig(p->dirWin, &cfg)) return FALSE;
  if (!LoadDevmode(p->dirWin, &dm)) return Fail(ERROR_INVALID_DATA, FALSE);
  // Converted before the measuring pass, since the ANSI form is smaller and *pcbNeeded must be
  // exact.
  if (!Wide && !dm.empty()) dm = DevmodeToAnsi(dm);
  DWORD jobs = 0;
  {
    std::lock_guard<std::mutex> g(p->lock);
    // Counts this handle's own job only, so cJobs is 0 or 1.
    jobs = p->job ? 1 : 0;
  }
  using Info = std::conditional_t<Wide, PRINTER_INFO_2W, PRINTER_INFO_2A>;
  // PackOut runs this twice, first without a buffer. Both runs must ask for the same pieces in the
  // same order, or the measured size would not fit the written one.
  return PackOut(buf, cb, needed, [&](Packer& k) {
    auto* info = static_cast<Info*>(k.Take(sizeof(Info), 4));
    auto str = [&](const std::u16string& s) { return k.StrAs<Wide>(s); };
    void* devmode = dm.empty() ? nullptr : k.Take(dm.size(), 4);
    if (devmode) std::memcpy(devmode, dm.data(), dm.size());
    auto printer = str(cfg.name);
    auto share = str(cfg.share);
    auto port = str(cfg.port);
    auto driver = str(cfg.driver);
    auto comment = str(cfg.comment);
    auto location = str(cfg.location);
    auto sep = str(cfg.sepFile);
    auto proc = str(cfg.printProcessor);
    auto datatype = str(cfg.datatype);
    auto params = str(cfg.parameters);
    // The measuring run ends here, after all the space has been requested. Anything that calls
    // Take must stay above this line.
    if (!info) return;
    // The buffer is the caller's and may hold anything, so the fields not set below must read as
    // zero.
    std::memset(info, 0, sizeof *info);
    info->pServerName = nullptr;  // a local printer
    info->pPrinterName = printer;
    info->pShareName = share;
    info->pPortName = port;
    info->pDriverName = driver;
    info->pComment = comment;
    info->pLocation = location;
    info->pDevMode = static_cast<decltype(info->pDevMode)>(devmode);
    info->pSepFile = sep;
    info->pPrintProcessor = proc;
    info->pDatatype = datatype;
    info->pParameters = params;
    info->Attributes = cfg.attributes;
    info->Priority = cfg.priority;
    info->cJobs = jobs;
  });
}

template <bool Wide>
BOOL GetDriverImpl(HANDLE h, const std::u16string* env, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  auto p = GetPrinter(h, false);
  if (!p) return FALSE;
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  PrinterConfig cfg;
  if (!LoadConfig(p->dirWin, &cfg)) return FALSE;
  // NULL or empty means the installed environment. Any other name must match it apart from case,
  // since one driver is stored per printer.
  if (env && !env->empty() && FoldName(*env) != FoldName(cfg.environment)) {
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, FALSE);
  }
  using Info = std::conditional_t<Wide, DRIVER_INFO_2W, DRIVER_INFO_2A>;
  return PackOut(buf, cb, needed, [&](Packer& k) {
    auto* info = static_cast<Info*>(k.Take(sizeof(Info), 4));
    auto str = [&](const std::u16string& s) { return k.StrAs<Wide>(s); };
    auto name = str(cfg.driverName);
    auto environment = str(cfg.environment);
    auto path = str(cfg.driverPath);
    auto data = str(cfg.dataFile);
    auto config = str(cfg.configFile);
    // No clearing is needed after this: the six assignments cover the whole structure.
    if (!info) return;
    info->cVersion = cfg.version;
    info->pName = name;
    info->pEnvironment = environment;
    info->pDriverPath = path;
    info->pDataFile = data;
    info->pConfigFile = config;
  });
}

}  // namespace

KLAPI BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept try {
  return GetPrinterImpl<false>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
} KL_CATCH(FALSE)

KLAPI BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept try {
  return GetPrinterImpl<true>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
} KL_CATCH(FALSE)

KLAPI BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                             LPDWORD pcbNeeded) noexcept try {
  std::u16string env = WideOf(pEnvironment);
  return GetDriverImpl<false>(hPrinter, pEnvironment ? &env : nullptr, Level, pDriverInfo, cbBuf, pcbNeeded);
} KL_CATCH(FALSE)

KLAPI BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                             LPDWORD pcbNeeded) noexcept try {
  std::u16string env = pEnvironment ? std::u16string(pEnvironment) : u"";
  return GetDriverImpl<true>(hPrinter, pEnvironment ? &env : nullptr, Level, pDriverInfo, cbBuf, pcbNeeded);
} KL_CATCH(FALSE)

namespace {

DWORD GetData(HANDLE h, const std::u16string& name, bool ansi, LPDWORD pType, LPBYTE pData, DWORD nSize,
              LPDWORD pcbNeeded) {
  auto p = GetPrinter(h, false);
  if (!p) return ERROR_INVALID_HANDLE;
  if (!pcbNeeded || name.empty()) return ERROR_INVALID_PARAMETER;
  Value v;
  DWORD r = ReadValue(*p, name, &v);
  if (r != ERROR_SUCCESS) return r;
  std::string data = v.data;
  // String values are stored as UTF-16 and converted for ANSI callers before the size is reported.
  // "RAW" with its terminator is 8 bytes in the file and 4 for the caller.
  if (ansi && IsStringType(v.type)) {
    // Whole units only: an odd last byte is dropped, so 5 stored bytes give 2 units.
    std::u16string w(data.size() / 2, u'\0');
    std::memcpy(w.data(), data.data(), w.size() * 2);
    data = kl::WideToAnsi(w.data(), static_cast<int>(w.size()));
  }
  *pcbNeeded = static_cast<DWORD>(data.size());
  if (pType) *pType = v.type;
  // The size and type are already set here, so a caller can ask with nSize 0, read *pcbNeeded and
  // call again. An empty value succeeds even without a buffer.
  if (data.size() > nSize || (!pData && !data.empty())) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(pData, data.data(), data.size());
  return ERROR_SUCCESS;
}

// The NUL between the names can't occur within either of them, so ("ab", "c") and ("a", "bc") get
// different keys.
std::u16string DataFaultKey(const std::u16string& printer, const std::u16string& value) {
  return FoldName(printer) + u'\0' + FoldName(value);
}

bool DataWriteFails(const PrinterObject& p, const std::u16string& name) {
  FaultTable& t = Faults();
  std::lock_guard<std::mutex> g(t.lock);
  return !t.dataWrites.empty() && t.dataWrites.count(DataFaultKey(p.name, name)) != 0;
}

DWORD SetData(HANDLE h, const std::u16string& name, bool ansi, DWORD type, LPBYTE pData, DWORD cbData) {
  auto p = GetPrinter(h, false);
  if (!p) return ERROR_INVALID_HANDLE;
  // A null pointer with size 0 is accepted and stores an empty value; it does not delete.
  if (name.empty() || (!pData && cbData)) return ERROR_INVALID_PARAMETER;
  // Tested before any file is opened, so a simulated failure leaves the stored value as it was.
  if (DataWriteFails(*p, name)) return ERROR_WRITE_FAULT;
  std::string data(reinterpret_cast<const char*>(pData), pData ? cbData : 0);
  if (ansi && IsStringType(type)) {
    // Converts by length rather than up to the first NUL, so the inner terminators of a
    // REG_MULTI_SZ list survive. Storing one form lets ANSI and wide callers read each other's
    // values.
    std::u16string w = kl::AnsiToWide(data.data(), static_cast<int>(data.size()));
    data.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  return WriteValue(*p, name, type, &data);
}

}  // namespace

KLAPI DWORD GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                            LPDWORD pcbNeeded) noexcept try {
  return GetData(hPrinter, WideOf(pValueName), true, pType, pData, nSize, pcbNeeded);
} KL_CATCH_STATUS

KLAPI DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                            LPDWORD pcbNeeded) noexcept try {
  return GetData(hPrinter, pValueName ? pValueName : u"", false, pType, pData, nSize, pcbNeeded);
} KL_CATCH_STATUS

KLAPI DWORD SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) noexcept try {
  return SetData(hPrinter, WideOf(pValueName), true, Type, pData, cbData);
} KL_CATCH_STATUS

KLAPI DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) noexcept try {
  return SetData(hPrinter, pValueName ? pValueName : u"", false, Type, pData, cbData);
} KL_CATCH_STATUS

KLAPI DWORD DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) noexcept try {
  auto p = GetPrinter(hPrinter, false);
  if (!p) return ERROR_INVALID_HANDLE;
  if (!pValueName || !*pValueName) return ERROR_INVALID_PARAMETER;
  // Null data is WriteValue's sign for deletion, and the type is then unused. Faults set for data
  // writes are not consulted on this path.
  return WriteValue(*p, pValueName, 0, nullptr);
} KL_CATCH_STATUS

KLAPI BOOL KLTestSetPrinterWriteFault(LPCSTR pPrinterName, DWORD mode, DWORD n) noexcept try {
  if (!pPrinterName || mode > KL_WRITEFAULT_ZERO) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FaultTable& t = Faults();
  std::lock_guard<std::mutex> g(t.lock);
  std::u16string key = FoldName(WideOf(pPrinterName));
  // Clearing removes the entry, while setting replaces it with a counter of 0, so repeating a
  // setting starts its count again.
  if (mode == KL_WRITEFAULT_NONE) t.byPrinter.erase(key);
  else t.byPrinter[key] = Fault{mode, n, 0};
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLTestSetPrinterDataFault(LPCSTR pPrinterName, LPCWSTR pValueName, BOOL fail) noexcept try {
  if (!pPrinterName || !pValueName || !*pValueName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FaultTable& t = Faults();
  std::lock_guard<std::mutex> g(t.lock);
  // Built in the same way as in DataWriteFails, so the case of either name doesn't matter.
  const std::u16string key = DataFaultKey(WideOf(pPrinterName), pValueName);
  if (fail) t.dataWrites.insert(key);
  else t.dataWrites.erase(key);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLTestSetPrinterHandleWriteFault(HANDLE hPrinter, DWORD mode, DWORD n) noexcept try {
  if (mode > KL_WRITEFAULT_ZERO) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto p = GetPrinter(hPrinter, false);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> g(p->lock);
  // Setting KL_WRITEFAULT_NONE on a handle doesn't shield it: ApplyFault then goes back to the
  // printer's setting.
  p->hasFault = mode != KL_WRITEFAULT_NONE;
  p->fault = Fault{mode, n, 0};
  return TRUE;
} KL_CATCH(FALSE)
