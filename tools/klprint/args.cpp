// klprint's options, one row each: ParseArgs and Usage read the same table.
#include "args.h"

#include <cstring>

namespace klp {
namespace {

// One option: its spellings, the name of its argument (nullptr: none), its help
// and what it does with the argument (nullptr when there is none). take answers
// what is wrong with the option where it is given ("" when nothing).
struct Option {
  const char* name;
  const char* alias;   // nullptr when it has none
  const char* arg;
  const char* help;
  std::string (*take)(Args* a, const char* value);
};

// Takes a value that may be given once.
std::string Once(std::string* field, const char* value) {
  if (!field->empty()) return "is given twice";
  *field = value;
  return "";
}

// Takes one of the words of a '|'-separated list, once.
std::string OneOf(std::string* field, const char* value, const char* words) {
  for (const char* w = words; *w;) {
    const size_t n = std::strcspn(w, "|");
    if (std::strlen(value) == n && !std::strncmp(w, value, n)) return Once(field, value);
    w += n + (w[n] == '|');
  }
  std::string list;
  for (const char* c = words; *c; ++c) list += *c == '|' ? std::string(", ") : std::string(1, *c);
  return "takes " + list + ", not " + value;
}

// A NAME=VALUE argument added to its list.
std::string NameValue(std::vector<std::pair<std::string, std::string>>* list, const char* v, const char* form) {
  const char* eq = std::strchr(v, '=');
  if (!eq || eq == v || !eq[1]) return std::string("needs ") + form + ", not " + v;
  list->emplace_back(std::string(v, eq), std::string(eq + 1));
  return std::string();
}

constexpr Option kOptions[] = {
    {"--output", "-o", "FILE", "write the printer stream (the bytes that go to the printer) to FILE",
     [](Args* a, const char* v) { return Once(&a->output, v); }},
    {"--set", nullptr, "NAME=VALUE",
     "set one job setting through the printer's settings (again for each); --settings lists them",
     [](Args* a, const char* v) { return NameValue(&a->sets, v, "NAME=VALUE"); }},
    {"--printer-data", nullptr, "NAME=FILE",
     "store FILE's bytes as the printer's data value NAME before the job (as the printer properties store "
     "their tables), again for each",
     [](Args* a, const char* v) { return NameValue(&a->printerData, v, "NAME=FILE"); }},
    {"--settings", nullptr, nullptr,
     "list every job setting with the values the printer offers and its current one, and print nothing",
     [](Args* a, const char*) { return a->listSettings = true, std::string(); }},
    {"--devmode", nullptr, "FILE",
     "print with the driver's devmode in FILE (686 bytes, as the property sheets or --save-devmode keep it)",
     [](Args* a, const char* v) { return Once(&a->devmodeIn, v); }},
    {"--save-devmode", nullptr, "FILE", "keep the devmode the job was printed with (the settings applied) in FILE",
     [](Args* a, const char* v) { return Once(&a->devmodeOut, v); }},
    {"--spool-copy", nullptr, "FILE", "keep a copy of the job's spool file (the recorded drawing calls) at FILE",
     [](Args* a, const char* v) { return Once(&a->spoolCopy, v); }},
    {"--verbose", "-v", nullptr,
     "print the account of every stage: the spool file's records per page and their checks, the despool, and "
     "the printer stream's parts, pages and commands by name",
     [](Args* a, const char*) { return a->verbose = true, std::string(); }},
    {"--print-mode", nullptr, "MODE",
     "vector: the pages go to the printer as page-language drawing commands; host: the job controller renders "
     "the pages on the host at despool time and sends them as raster bands; raster: the driver renders them at "
     "print time and sends them as raster bands (default: as the printer's devmode says, vector for the sample)",
     [](Args* a, const char* v) { return OneOf(&a->printMode, v, "vector|host|raster"); }},
    {"--png", nullptr, "DIR", "write each page of a host or raster job's printer stream as DIR/page-N.png",
     [](Args* a, const char* v) { return Once(&a->pngDir, v); }},
    {"--no-wait", nullptr, nullptr, "when another run holds the root, fail at once instead of waiting",
     [](Args* a, const char*) { return a->wait = false, std::string(); }},
    {"--help", "-h", nullptr, "print this help and exit", [](Args* a, const char*) { return a->help = true, std::string(); }},
};

constexpr const char* kAbout =
    "usage: klprint [DOCUMENT] [-o FILE] [--set NAME=VALUE]... [OPTION]...\n"
    "Prints DOCUMENT (default: the bundled sample document) on the sample printer \"KOLVA KL-C560\"\n"
    "the whole way a job goes: the document's drawing calls go through the graphics engine\n"
    "and the printer's graphics driver into a spool file; the spool file is despooled as the\n"
    "spooler does, through the printer's spooler-side hooks to the job controller, which\n"
    "places the pages on sheets and has the page modules write the printer stream (job-\n"
    "language lines around page-language commands) into the printer's port file. klprint then\n"
    "says what was printed: pages and sheets, paper, colour, copies and where the printer\n"
    "stream is.\n"
    "The Windows root is KL_ROOT, else build/klroot-demo beside the build; it is made afresh\n"
    "for each run, so keep what you want with -o and --spool-copy outside it.\n"
    "\n"
    "Options:\n";

}  // namespace

bool ParseArgs(int argc, char** argv, Args* args, std::string* error) {
  *args = Args();
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const Option* found = nullptr;
    for (const Option& o : kOptions)
      if (!std::strcmp(word, o.name) || (o.alias && !std::strcmp(word, o.alias))) found = &o;
    if (!found) {
      if (word[0] == '-' && word[1]) {
        *error = std::string("unknown option ") + word;
        return false;
      }
      if (!args->document.empty()) {
        *error = std::string("one document at a time (") + args->document + ", " + word + ")";
        return false;
      }
      args->document = word;
      continue;
    }
    const char* value = nullptr;
    if (found->arg) {
      if (++i >= argc || !*argv[i]) {
        *error = std::string(word) + " needs " + (std::strcmp(found->arg, "FILE") ? found->arg : "a file name");
        return false;
      }
      value = argv[i];
    }
    const std::string wrong = found->take(args, value);
    if (!wrong.empty()) {
      *error = std::string(word) + " " + wrong;
      return false;
    }
  }
  return true;
}

std::string Usage() {
  std::string out = kAbout;
  for (const Option& o : kOptions) {
    std::string head = "  ";
    if (o.alias) head += std::string(o.alias) + ", ";
    head += o.name;
    if (o.arg) head += std::string(" ") + o.arg;
    // The help after the spellings, wrapped at 90 columns.
    constexpr size_t kColumn = 28, kWidth = 90;
    std::string line = head.size() + 1 < kColumn ? head + std::string(kColumn - head.size(), ' ') : head + "\n" + std::string(kColumn, ' ');
    size_t used = line.size() - (line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    for (const char* p = o.help; *p;) {
      const char* end = std::strchr(p, ' ');
      const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (used > kColumn && used + 1 + n > kWidth) {
        line += "\n" + std::string(kColumn, ' ');
        used = kColumn;
      } else if (used > kColumn) {
        line += ' ';
        ++used;
      }
      line.append(p, n);
      used += n;
      p += n;
      while (*p == ' ') ++p;
    }
    out += line + "\n";
  }
  out += "\nExit status: 0 printed; 1 the job failed (nothing of it is left); 2 bad arguments.\n";
  return out;
}

}  // namespace klp
