// The registry: keys and dispositions, the size-query protocol with A/W strings,
// enumeration order, deletion rules, rights, a second process, damaged files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"

namespace {

// The fixture gives the tests ways to make a key, list a key's contents and compose registry text
// by hand. Its helpers check with EXPECT, which does not end the calling test, so a failed step
// still returns to the test with whatever was gathered so far.
class Registry : public kltest::RootTest {
 protected:
  // Opens the key when it already exists, and only the disposition tells the two cases apart. The
  // caller owns the handle and closes it; a failed call is reported with the path.
  HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                              disposition),
              ERROR_SUCCESS)
        << path;
    return k;
  }
  // The names an enumeration gives from index 0 until ERROR_NO_MORE_ITEMS, each
  // with its length (no terminator) in the count.
  template <class Enum>
  static std::vector<std::string> Names(Enum enumerate) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      // Set anew each round, because the call takes the buffer's size in this variable and leaves
      // the name's length there. Kept from the last round, a short name would make the next buffer
      // look too small.
      DWORD cch = sizeof name;
      LONG rc = enumerate(i, name, &cch);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      // EXPECT does not leave the loop, and the loop has no bound of its own, so an error that
      // repeats would otherwise run forever.
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(cch, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }
  static std::vector<std::string> SubkeyNames(HKEY k) {
    return Names([k](DWORD i, char* name, DWORD* cch) {
      return RegEnumKeyExA(k, i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
  }
  static std::vector<std::string> ValueNames(HKEY k) {
    return Names([k](DWORD i, char* name, DWORD* cch) {
      return RegEnumValueA(k, i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
  }
  std::string File() const { return root_ + "/registry.dat"; }
  // A file of one key `levels` levels below HKEY_USERS.
  static std::string DeepFile(size_t levels) {
    std::string path = "HKEY_USERS";
    for (size_t i = 0; i < levels; ++i) path += "\\a";
    return "KLREGISTRY 1\nK " + path + " 0000000000000000\nEND\n";
  }
  // A subkey path of `levels` names.
  static std::string DeepPath(size_t levels) {
    // The first name carries no backslash, so the loop starts at 1: DeepPath(3) gives a\a\a.
    // DeepFile starts at 0 because its path already begins with the root's name.
    std::string path = "a";
    for (size_t i = 1; i < levels; ++i) path += "\\a";
    return path;
  }
};

// Four levels, made in one call: creating it also makes SOFTWARE, KOLVA and PRINTER, which the
// tests then open on their own.
const char kModelKey[] = "SOFTWARE\\KOLVA\\PRINTER\\KL-1000 Series";

}  // namespace

TEST_F(Registry, CreateOpenAndDisposition) {
  DWORD disp = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, kModelKey, &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  RegCloseKey(k);
  // Different case and a trailing backslash must still lead to the same key, so the disposition
  // changes to "opened existing".
  k = Create(HKEY_LOCAL_MACHINE, "software\\kolva\\printer\\kl-1000 SERIES\\", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);

  HKEY o = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kolva", 0, KEY_READ, &o), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(o), std::vector<std::string>{"PRINTER"});  // the case it was made with
  EXPECT_EQ(RegCloseKey(o), ERROR_SUCCESS);
  // The value of a closed handle must be refused, not closed twice.
  EXPECT_EQ(RegCloseKey(o), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3", 0, KEY_READ, &o), ERROR_FILE_NOT_FOUND);
  // The path exists under HKEY_LOCAL_MACHINE only; the roots are separate trees.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kModelKey, 0, KEY_READ, &o), ERROR_FILE_NOT_FOUND);
  // A trailing backslash is accepted above, but a leading one makes the path itself bad, which is
  // a different error from a missing key.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &o), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &o), ERROR_INVALID_HANDLE);

  // HKEY_CLASSES_ROOT is the machine's SOFTWARE\Classes.
  HKEY c = Create(HKEY_CLASSES_ROOT, ".HTM");
  RegCloseKey(c);
  // Made as .HTM through one root and found as .htm through the other, so both roots reach one key
  // and case does not matter.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.htm", 0, KEY_READ, &o), ERROR_SUCCESS);
  RegCloseKey(o);
}

// The in-memory test mode reads the file's text as the file would be read, keeps
// every change in memory and touches no file; a text that does not parse fails every
// operation; NULL goes back to the file.
TEST_F(Registry, InMemoryModeReadsTheTextAndWritesNoFile) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Kept");
  const char v[] = "file";
  ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v), ERROR_SUCCESS);
  RegCloseKey(k);
  // The snapshot serves twice: as the text given to the in-memory mode, and as the reference that
  // shows the file did not change.
  const std::string text = ReadFile(File());

  ASSERT_EQ(KLTestRegistryInMemory(text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kept", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  char got[16] = {};
  DWORD cb = sizeof got;
  EXPECT_EQ(RegQueryValueExA(k, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(got), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(got, "file");
  const char w[] = "memory";
  EXPECT_EQ(RegSetValueExA(k, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>(w), sizeof w), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"v", "w"}));
  RegCloseKey(k);
  // The value "w" was set and enumerated just above, yet the file must still hold its old bytes.
  EXPECT_EQ(ReadFile(File()), text);

  // 14 is the text's length without its terminator. The failed call does not fall back to the
  // file: the next open fails too, although the file on disk is sound.
  EXPECT_EQ(KLTestRegistryInMemory("not a registry", 14), ERROR_BADDB);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), ERROR_BADDB);

  ASSERT_EQ(KLTestRegistryInMemory(nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kept", 0, KEY_READ, &k), ERROR_SUCCESS);
  // Only "v" is left, since "w" lived in memory and went away with that mode.
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"v"}));
  RegCloseKey(k);
}

TEST_F(Registry, SizeQueryProtocol) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kModelKey);
  const char path[] = "C:\\TEMP\\Spool";
  ASSERT_EQ(RegSetValueExA(k, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
            ERROR_SUCCESS);
  const BYTE mode[4] = {0, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(k, "MONITER_CALL_MODE", 0, REG_BINARY, mode, 4), ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(k, "log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  // The list's end is the literal's own implicit terminator, after the written characters a, 0, b,
  // c, 0.
  const char multi[] = "a\0bc\0";  // two strings and the list's end: 6 bytes
  ASSERT_EQ(RegSetValueExA(k, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), 6), ERROR_SUCCESS);
  const char16_t wide[] = u"Wide";
  ASSERT_EQ(RegSetValueExW(k, u"W", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide), ERROR_SUCCESS);
  // Null data is accepted when the size is 0 and stores an empty value; with a size of 4, as in
  // the next call, it is an error.
  ASSERT_EQ(RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "Bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);

  struct Case {
    const char* name;
    bool wideForm;
    DWORD type;
    std::string bytes;  // what the form gives, terminators included
  };
  // Text types come out in the form the caller asks for, whichever form stored them: the 14 bytes
  // of TempFilePath are 28 through W, and the 10 bytes set for "W" are 5 through A. Binary and
  // DWORD data keep their bytes in both forms. Some names differ in case from the stored ones on
  // purpose.
  const Case cases[] = {
      {"TempFilePath", false, REG_SZ, std::string(path, sizeof path)},
      {"TempFilePath", true, REG_SZ, std::string(reinterpret_cast<const char*>(u"C:\\TEMP\\Spool"), 28)},
      {"tempfilepath", false, REG_SZ, std::string(path, sizeof path)},
      {"MONITER_CALL_MODE", false, REG_BINARY, std::string(4, '\0')},
      {"Log", true, REG_DWORD, std::string("\1\0\0\0", 4)},
      {"List", false, REG_MULTI_SZ, std::string(multi, 6)},
      {"List", true, REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(u"a\0bc\0"), 12)},
      {"W", false, REG_SZ, std::string("Wide", 5)},
      {"W", true, REG_SZ, std::string(reinterpret_cast<const char*>(wide), sizeof wide)},
      {"Empty", false, REG_BINARY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.wideForm ? " W" : " A"));
    std::u16string wname;
    // Widening char by char is enough because the names in the table are plain ASCII.
    for (const char* p = c.name; *p; ++p) wname += static_cast<char16_t>(*p);
    auto query = [&](LPDWORD type, LPBYTE data, LPDWORD cb) {
      return c.wideForm ? RegQueryValueExW(k, wname.c_str(), nullptr, type, data, cb)
                        : RegQueryValueExA(k, c.name, nullptr, type, data, cb);
    };
    DWORD type = 0, cb = 0;
    // With no buffer the call succeeds even though cb is 0, and reports the size for the form
    // asked. The checks below depend on that size.
    ASSERT_EQ(query(&type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cb, c.bytes.size());
    BYTE buf[64];
    // The fill is a marker: no expected value starts with 0xEE, so an untouched byte can be told
    // from a copied one.
    std::memset(buf, 0xEE, sizeof buf);
    // An empty value has no buffer that is too short, and size() - 1 would wrap round to a huge
    // number.
    if (!c.bytes.empty()) {
      // One byte too few: for TempFilePath through A, 13 goes in, the call fails and 14 comes
      // back, so the caller can retry with the right size.
      cb = static_cast<DWORD>(c.bytes.size() - 1);
      EXPECT_EQ(query(nullptr, buf, &cb), ERROR_MORE_DATA);
      EXPECT_EQ(cb, c.bytes.size());
      EXPECT_EQ(buf[0], 0xEE);  // nothing copied
    }
    cb = sizeof buf;
    ASSERT_EQ(query(nullptr, buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), cb), c.bytes);
    // The index stays inside the buffer, since the longest value here has 28 bytes of the 64.
    EXPECT_EQ(buf[cb], 0xEE);  // nothing past the value
  }
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  BYTE buf[4];
  // A data buffer without a size is refused, as the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExA(k, "log", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
}

TEST_F(Registry, EnumerationOrderIsStable) {
  HKEY base = Create(HKEY_CURRENT_USER, "software\\KOLVA\\PWT3\\KLLTarget");
  for (const char* n : {"printer2", "Printer10", "alpha", "Beta"}) RegCloseKey(Create(base, n));
  for (const char* n : {"Name", "CROS", "Status", "aaa"}) {
    DWORD v = 3;
    ASSERT_EQ(RegSetValueExA(base, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  DWORD v = 2;
  // Setting "cros" replaces the data of "CROS" but keeps its place and its first spelling, which
  // the value list below checks.
  ASSERT_EQ(RegSetValueExA(base, "cros", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  // Subkeys come sorted without regard to case, character by character, so "Printer10" precedes
  // "printer2" because '1' sorts before '2'. Values come in the order they were first set.
  const std::vector<std::string> keys{"alpha", "Beta", "Printer10", "printer2"};
  const std::vector<std::string> values{"Name", "CROS", "Status", "aaa"};
  EXPECT_EQ(SubkeyNames(base), keys);
  EXPECT_EQ(ValueNames(base), values);

  // A short name buffer, then a value's data through enumeration.
  char small[5];
  // Index 2 is "Printer10", which needs 10 characters with its terminator, so 5 are too few.
  DWORD cch = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(base, 2, small, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  char name[16];
  DWORD nameCch = sizeof name, type = 0, data = 0, cb = 4;
  ASSERT_EQ(RegEnumValueA(base, 1, name, &nameCch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &cb),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "CROS");
  EXPECT_EQ(nameCch, 4u);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, 2u);
  RegCloseKey(base);

  // The same order after the file is read again from scratch by another process.
  pid_t pid = fork();
  // A failed EXPECT in the child would not reach the parent, so the child answers with its exit
  // code: 1 when the key does not open, 2 when an order differs. It leaves by _exit so that it
  // does not go on to run the rest of the test program.
  if (pid == 0) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kolva\\Pwt3\\KLLTarget", 0, KEY_READ, &k) != ERROR_SUCCESS) {
      _exit(1);
    }
    _exit(SubkeyNames(k) == keys && ValueNames(k) == values ? 0 : 2);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // WIFEXITED comes first because a child killed by a signal has no meaningful exit status.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(Registry, DeletingKeysAndValues) {
  // Making Leaf also makes PWT3, so the next Create merely opens it.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3\\Leaf");
  RegCloseKey(k);
  HKEY p = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(p, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(p, "X"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(p, "X"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA"), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(RegDeleteKeyA(p, "nothing"), ERROR_FILE_NOT_FOUND);
  HKEY leaf = nullptr;
  // This handle stays open across the deletion: the key can be deleted while in use, and a later
  // write through the handle gets ERROR_KEY_DELETED instead of bringing the key back.
  ASSERT_EQ(RegOpenKeyExA(p, "leaf", 0, KEY_ALL_ACCESS, &leaf), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(p, "LEAF"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(leaf, "y", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
  RegCloseKey(leaf);
  EXPECT_TRUE(SubkeyNames(p).empty());
  RegCloseKey(p);
  // Succeeds only because Leaf, the one subkey, is gone by now; KOLVA was refused above while it
  // still had one.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3"), ERROR_SUCCESS);
}

TEST_F(Registry, RightsAreEnforced) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, kModelKey));
  HKEY r = nullptr;
  // Rights belong to the handle, not the key: the same value is refused through this read handle
  // and accepted below through one opened with KEY_SET_VALUE.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kModelKey, 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(RegSetValueExA(r, "MONITER_CALL_MODE", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), 4),
            ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(r, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(r);
  HKEY w = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kModelKey, 0, KEY_SET_VALUE, &w), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(w, "MONITER_CALL_MODE", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), 4),
            ERROR_SUCCESS);
  DWORD cb = 4;
  // The right to set does not include the right to read, even for the value this handle has just
  // written.
  EXPECT_EQ(RegQueryValueExA(w, "MONITER_CALL_MODE", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
            ERROR_ACCESS_DENIED);
  RegCloseKey(w);
}

TEST_F(Registry, SeenByAnotherProcess) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kModelKey);
  DWORD cb = 0;
  // The handle has already looked and found nothing before the fork. The query after the child's
  // exit uses the same handle, so it must not answer from what was read earlier.
  EXPECT_EQ(RegQueryValueExA(k, "TempFilePath", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  pid_t pid = fork();
  // The exit code tells which step failed: 1 for the open, 2 for the value, 3 for the new key.
  if (pid == 0) {
    HKEY c;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kModelKey, 0, KEY_SET_VALUE, &c) != ERROR_SUCCESS) _exit(1);
    const char path[] = "D:\\spool";
    if (RegSetValueExA(c, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path) !=
        ERROR_SUCCESS) {
      _exit(2);
    }
    HKEY n;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "from child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &n, nullptr) !=
        ERROR_SUCCESS) {
      _exit(3);
    }
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  char buf[MAX_PATH];
  cb = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "TempFilePath", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "D:\\spool");
  HKEY n;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "From Child", 0, KEY_READ, &n), ERROR_SUCCESS);
  RegCloseKey(n);
  RegCloseKey(k);
}

TEST_F(Registry, WritersInTwoProcessesLoseNothing) {
  // Made before the fork, so both writers only open it and neither depends on the other's start.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3"));
  // Runs in both processes, so it reports by its result and not by a test assertion, which would
  // be lost in the child.
  auto writeMany = [](const char* prefix) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return false;
    for (DWORD i = 0; i < 40; ++i) {
      std::string name = prefix + std::to_string(i);
      if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS) {
        return false;
      }
    }
    RegCloseKey(k);
    return true;
  };
  pid_t pid = fork();
  if (pid == 0) _exit(writeMany("child") ? 0 : 1);
  // The parent writes before it waits, so that the two runs can overlap; waiting first would put
  // them one after the other.
  EXPECT_TRUE(writeMany("parent"));
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PWT3", 0, KEY_READ, &k), ERROR_SUCCESS);
  // 40 values from each process under different prefixes. A writer that saved an old copy of the
  // tree over the other's change would leave fewer than 80.
  EXPECT_EQ(ValueNames(k).size(), 80u);
  RegCloseKey(k);
}

TEST_F(Registry, DamagedFileIsAnErrorAndStaysUntouched) {
  // Opened before the damage and kept through the loop, so an old handle is tested as well as new
  // opens.
  HKEY k = Create(HKEY_LOCAL_MACHINE, kModelKey);
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  const std::string good = ReadFile(File());
  ASSERT_NE(good.find("END\n"), std::string::npos);
  // Most texts have a valid header and END and one fault between them: a bad hex digit, names that
  // differ only in case, a '%' with a single digit, a size beyond 32 bits. The text with a zero
  // byte is given its length, 50, because a string built from the bare literal would stop at that
  // byte.
  const std::string damaged[] = {
      "garbage",
      good.substr(0, good.size() - 4),                    // cut at a line boundary: no END
      good.substr(0, good.size() / 2),                    // cut inside a line
      "KLREGISTRY 1\nV =x 4 =01000000\nEND\n",            // a value before any key
      "KLREGISTRY 1\nK HKEY_NOWHERE\\x 0000000000000000\nEND\n",
      "KLREGISTRY 1\nK HKEY_USERS\\x 0000000000000000\nV =a 4 =0g\nEND\n",
      "KLREGISTRY 1\nK HKEY_USERS\\x 0000000000000000\nV =a 4 =01\nV =A 4 =02\nEND\n",
      "KLREGISTRY 1\nK HKEY_USERS\\x 0000000000000000\nK HKEY_USERS\\X 0000000000000000\nEND\n",
      "KLREGISTRY 1\nK HKEY_USERS\\%4 0000000000000000\nEND\n",
      "KLREGISTRY 1\nK HKEY_USERS\\x 0000000000000000\nV =a 99999999999 =01\nEND\n",
      std::string("KLREGISTRY 1\nK HKEY_USERS\\x\0 0000000000000000\nEND\n", 50),
      DeepFile(513),    // one level more than a tree may have
      DeepFile(60000),  // deep enough to exhaust the stack of a walk by recursion
  };
  for (const std::string& bytes : damaged) {
    // Cut short because the deepest text runs to about 120,000 characters.
    SCOPED_TRACE(bytes.substr(0, 60));
    WriteFile(File(), bytes);
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kModelKey, 0, KEY_READ, &o), ERROR_BADDB);
    EXPECT_EQ(RegSetValueExA(k, "log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_BADDB);
    HKEY n = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &n, nullptr), ERROR_BADDB);
    // None of the three failed calls may rewrite the file, or the damaged contents could no longer
    // be recovered.
    EXPECT_EQ(ReadFile(File()), bytes);
  }
  // Mended, the file serves again.
  WriteFile(File(), good);
  DWORD out = 0, cb = 4;
  // The handle opened before the damage works again without being reopened. out starts at 0, so
  // the 1 must come from the file.
  EXPECT_EQ(RegQueryValueExA(k, "LOG", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &cb), ERROR_SUCCESS);
  EXPECT_EQ(out, 1u);
  RegCloseKey(k);
}

TEST_F(Registry, TreesAreAtMost512LevelsDeep) {
  HKEY k = nullptr;
  // The root does not count: 512 names below HKEY_USERS are accepted and 513 are refused, the same
  // limit that DeepFile(513) meets on reading.
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, DeepPath(512).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, DeepPath(513).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  // The deepest key reads back from the file another process would read.
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, DeepPath(512).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Registry, NamesWithAnyCharacterRoundTrip) {
  // The connection key of a client holds blanks; value names may hold '\' and '='.
  const char path[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\LanMan Print Services\\Servers\\srv%1="
                      "\\Printers\\P 1\\PrinterDriverData";
  HKEY k = Create(HKEY_LOCAL_MACHINE, path);
  const char drv[] = "klcsplm.dll";
  // sizeof drv - 1 leaves out the terminator, so 11 bytes are stored. The check below therefore
  // compares by length and not as a C string.
  ASSERT_EQ(RegSetValueExA(k, "SPLUserModePrinterDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>(drv),
                           sizeof drv - 1),
            ERROR_SUCCESS);
  // In a key path the backslash would separate two levels; in a value name it is an ordinary
  // character.
  ASSERT_EQ(RegSetValueExA(k, "a\\b = c", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2), ERROR_SUCCESS);
  // The empty name is the key's default value. It is enumerated in its turn like the others, and a
  // null name in the query below reaches the same value.
  ASSERT_EQ(RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY o = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &o), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(o), (std::vector<std::string>{"SPLUserModePrinterDriver", "a\\b = c", ""}));
  char buf[32];
  DWORD cb = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(o, "SPLUserModePrinterDriver", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf, cb), "klcsplm.dll");  // stored without a terminator, read back the same
  cb = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(o, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "default");
  RegCloseKey(o);
}
