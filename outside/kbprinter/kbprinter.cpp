// kbprinter: a simulated printer for the KBAPI stand-in. It listens on two TCP ports
// of 127.0.0.1 that it reports on its first output line ("kbprinter data=<port>
// control=<port>"): the data port answers the wire requests of kbwire (device ID,
// channel records, status replies, bytes sent and received on a channel) from a
// scripted state; the control port takes one command a line to step that state
// and to inject faults into the next replies (see Usage()). The program ends by
// itself: on "quit", after --idle seconds without a connection or command, after
// --lifetime seconds, or after --max-requests data requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wire.h"

namespace {

// Goes to stdout for --help and to stderr after a bad argument. The verbs listed here are the ones
// Command() tests for, so the two change together.
const char kUsage[] =
    "usage: kbprinter [--state FILE] [--idle SECONDS] [--lifetime SECONDS] [--max-requests N]\n"
    "\n"
    "A simulated printer on 127.0.0.1. Prints \"kbprinter data=<port> control=<port>\" and\n"
    "serves until \"quit\", --idle seconds (default 60) without activity, --lifetime\n"
    "seconds (default 900) or --max-requests data requests (default 100000).\n"
    "\n"
    "Control commands (one a line; each answers \"ok ...\" or \"err ...\"); FILE holds the same:\n"
    "  code N | printing N | memory MB | byte OFFSET VALUE        status record fields\n"
    "  consumable K V (K 1..4) | gauge K V (K 1..2)               levels\n"
    "  level K V | size K CODE | media K CODE (paper source K 1..5; level -1 = absent)\n"
    "  devid TEXT | channels TYPE:FLAGS[:VALUE],... | channels -  what the printer offers\n"
    "  card A|B NAME | card A|B -                                 option cards in the slots\n"
    "  tag T HEX | tag T -                                        records of the tagged reply\n"
    "  fault KIND [COUNT]   next COUNT data replies: slow short flip overlength badid midclose busy\n"
    "  slow MS              delay of a slow reply (default 3000)\n"
    "  refuse | accept      close or reopen the data port\n"
    "  sent | requests | record | quit\n";

// The monotonic clock keeps idle time, deadlines and slow replies right when the system time is
// set. Its values mean something only when compared with one another.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xE8 gives the indexes 14 and 8; a signed char could give a
  // negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Base 0 takes decimal, 0x hex and leading-zero octal numbers: "16" and "0x10" are both 16, "010"
// is 8. Empty text, trailing characters and values outside long long fail and leave *out as it
// was.
bool ParseInt(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not reset it on success, so a leftover error
  // would reject a good number.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

// Turns "03E8" into the bytes 03 and E8. A bad pair can leave part of the data in *out, so use it
// only after true. Empty text succeeds with no bytes.
bool FromHex(const std::string& text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    if (!end || *end) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// The 13 bytes of the option-card query the printer answers.
const std::string kOptionCardQuery = std::string("\x1d") + "10;1lS" + "\x1d" + "12mlS";

struct Channel {
  uint32_t type;
  uint16_t flags;
  uint16_t value;
};

// The scripted state behind the data port. Command() changes it and Answer() builds each reply
// body from it afresh, so a change shows in the next request.
struct Printer {
  // Addressed by byte offset, 0 to 50; the two-byte fields written by SetU16() have their high
  // byte first.
  uint8_t record[51] = {};
  std::string deviceId = "MFG:KOLVA;CMD:KJL,KPL;MDL:KL-C560;CLS:PRINTER;";
  // A status request for a type not in this list is refused. The default list lacks 0x02000001, so
  // the tagged reply needs a "channels" command first.
  std::vector<Channel> channels = {{4, 0, 0}, {0x10010002u, 7, 0}};
  std::string cardA = "NETWORK CARD", cardB;
  // Keyed by the tag byte. The map sends the records in ascending tag order, whatever the order of
  // the commands.
  std::map<int, std::string> tags = {{254, std::string("\x03\xe8", 2)}};
  std::string lastSent;
  long long requests = 0;

  Printer() {
    record[0] = 0x31;
    record[1] = 1;
    SetU16(2, 1000);  // ready
    SetU16(4, 64);    // installed memory, megabytes
    record[6] = record[7] = record[8] = record[28] = 80;
    record[10] = record[29] = 50;
    // Paper sources 1..5: levels, size codes, media codes; 3 to 5 absent.
    static const int levels[5] = {30, 31, 32, 47, 11};
    static const int sizes[5] = {39, 40, 41, 50, 14};
    static const int media[5] = {16, 17, 18, 46, 42};
    // Sources 1 and 2 start at levels 100 and 80; the others get 0xFF, the same byte that "level K
    // -1" writes.
    for (int k = 0; k < 5; ++k) {
      record[levels[k]] = k == 0 ? 100 : k == 1 ? 80 : 0xFF;
      record[sizes[k]] = k < 2 ? 31 : 0;
      record[media[k]] = k < 2 ? 1 : 0;
    }
    record[43] = record[44] = 0xFF;  // no font options
  }

  // High byte first: SetU16(2, 1000) puts 0x03 in record[2] and 0xE8 in record[3]. The offset is
  // not checked and must be at most 49.
  void SetU16(int at, unsigned v) {
    record[at] = static_cast<uint8_t>(v >> 8);
    record[at + 1] = static_cast<uint8_t>(v);
  }

  bool HasChannel(uint32_t type) const {
    for (const Channel& c : channels)
      if (c.type == type) return true;
    return false;
  }

  // The type picks the format: binary tagged records for 0x02000001, otherwise the whole record as
  // text, 17 characters of prefix and 102 hex digits. The caller tests first whether the channel
  // is offered.
  std::string StatusReply(uint32_t type) const {
    if (type == 0x02000001u) {
      std::string out = "hbm";
      // One byte of tag, one byte of length, then the data: the default tag gives FE 02 03 E8. The
      // single length byte is why Command() accepts at most 255 bytes of data.
      for (const auto& [tag, data] : tags) {
        out += static_cast<char>(tag);
        out += static_cast<char>(data.size());
        out += data;
      }
      // 0xFF ends the list in the place of a tag, which is why tag 255 cannot be set.
      out += '\xff';
      return out;
    }
    return "@KJL STATUS CODE=" + Hex(std::string(reinterpret_cast<const char*>(record), sizeof record));
  }

  std::string ChannelRecords() const {
    std::string out;
    for (const Channel& c : channels) {
      // Low byte first, unlike the status record, and built by shifts so that neither host byte
      // order nor struct padding matters. Type 0x10010002 with flags 7 and value 0 becomes 02 00
      // 01 10 07 00 00 00.
      uint8_t r[8] = {static_cast<uint8_t>(c.type), static_cast<uint8_t>(c.type >> 8),
                      static_cast<uint8_t>(c.type >> 16), static_cast<uint8_t>(c.type >> 24),
                      static_cast<uint8_t>(c.flags), static_cast<uint8_t>(c.flags >> 8),
                      static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8)};
      out.append(reinterpret_cast<const char*>(r), 8);
    }
    return out;
  }

  std::string OptionCardReply() const {
    std::string out = "KPL mlS OPTIONCARD\r\n";
    const std::pair<const char*, const std::string*> slots[2] = {{"SLOTA", &cardA}, {"SLOTB", &cardB}};
    for (const auto& [slot, name] : slots) {
      // An empty name stands for an empty slot and gives no line. The number before "=" counts the
      // name's bytes, not its digits: "NETWORK CARD" gives 12 and then 24 hex digits.
      if (name->empty()) continue;
      out += "LOCATION=" + std::string(slot) + " CARD_NAME|" + std::to_string(name->size()) + "=" + Hex(*name) +
             "\r\n";
    }
    return out;
  }
};

// The ways to spoil one data reply. Answer() takes one entry from the queue for each request it
// answers.
enum class Fault { None, Slow, Short, Flip, Overlength, BadId, MidClose, Busy };

bool FaultByName(const std::string& name, Fault* out) {
  static const std::pair<const char*, Fault> names[] = {
      {"slow", Fault::Slow},       {"short", Fault::Short}, {"flip", Fault::Flip},
      {"overlength", Fault::Overlength}, {"badid", Fault::BadId}, {"midclose", Fault::MidClose},
      {"busy", Fault::Busy}};
  for (const auto& [n, f] : names) {
    if (name == n) {
      *out = f;
      return true;
    }
  }
  return false;
}

// One accepted socket and its buffers. The struct is copied into conns_ and moved about there, so
// it does not close fd itself; Run() does that when it drops the entry or ends.
struct Connection {
  int fd = -1;
  bool control = false;
  std::string in;
  std::string out;       // bytes still to write
  int64_t sendAt = 0;    // when the reply may go (slow replies)
  // Close as soon as out is empty, which lets a reply be written in full first.
  bool closeAfter = false;
  bool replied = false;
  int64_t deadline = 0;  // a data connection must be answered and gone by then
};

// Everything runs on one thread in the poll loop of Run(), so commands and data requests never
// overlap and the state needs no locks. Call Start() first, then LoadState() if there is a file,
// then Run().
class Simulator {
 public:
  // Opens a non-blocking listener on loopback; port 0 lets the kernel choose a free one. On
  // failure *fd is -1, which the other methods read as "not listening".
  bool Listen(int* fd, uint16_t port) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (*fd < 0) return false;
    int one = 1;
    // "accept" binds the same port again after "refuse". Data connections closed from this side
    // may still linger on it, and without this option they could make bind fail.
    setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(*fd, 16) != 0) {
      close(*fd);
      *fd = -1;
      return false;
    }
    return true;
  }

  static uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }

  bool Start() {
    if (!Listen(&dataFd_, 0) || !Listen(&controlFd_, 0)) return false;
    // Kept because "accept" must reopen the port that was announced on the first output line;
    // clients know no other.
    dataPort_ = PortOf(dataFd_);
    return true;
  }

  // One command; the answer line without its line end.
  std::string Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    // Checks presence, syntax and range in one go. A failed check falls through the remaining
    // branches to "err bad command", so "byte 51 0" changes nothing.
    auto num = [&](size_t i, long long lo, long long hi, long long* v) {
      return i < args.size() && ParseInt(args[i], v) && *v >= lo && *v <= hi;
    };
    long long a = 0, b = 0;
    // Record offsets for the 1-based numbers in the commands. The first three tables repeat those
    // of Printer() and must stay equal to them. For example, "consumable 1 40" writes record[28]
    // and "gauge 2 40" writes record[29].
    static const int levels[5] = {30, 31, 32, 47, 11};
    static const int sizes[5] = {39, 40, 41, 50, 14};
    static const int media[5] = {16, 17, 18, 46, 42};
    static const int consumables[4] = {28, 6, 7, 8};
    static const int gauges[2] = {10, 29};
    // Lets a state file hold blank lines and # comments.
    if (verb.empty() || verb[0] == '#') return "ok";
    if (verb == "code" && num(0, 0, 65535, &a)) {
      p_.SetU16(2, static_cast<unsigned>(a));
    } else if (verb == "memory" && num(0, 0, 65535, &a)) {
      p_.SetU16(4, static_cast<unsigned>(a));
    } else if (verb == "printing" && num(0, 0, 255, &a)) {
      p_.record[15] = static_cast<uint8_t>(a);
    } else if (verb == "byte" && num(0, 0, 50, &a) && num(1, 0, 255, &b)) {
      p_.record[a] = static_cast<uint8_t>(b);
    } else if (verb == "consumable" && num(0, 1, 4, &a) && num(1, 0, 255, &b)) {
      p_.record[consumables[a - 1]] = static_cast<uint8_t>(b);
    } else if (verb == "gauge" && num(0, 1, 2, &a) && num(1, 0, 255, &b)) {
      p_.record[gauges[a - 1]] = static_cast<uint8_t>(b);
    } else if (verb == "level" && num(0, 1, 5, &a) && num(1, -128, 255, &b)) {
      // The cast turns -1 into 0xFF, so "level 2 -1" marks source 2 absent through record[31].
      p_.record[levels[a - 1]] = static_cast<uint8_t>(b);
    } else if (verb == "size" && num(0, 1, 5, &a) && num(1, 0, 255, &b)) {
      p_.record[sizes[a - 1]] = static_cast<uint8_t>(b);
    } else if (verb == "media" && num(0, 1, 5, &a) && num(1, 0, 255, &b)) {
      p_.record[media[a - 1]] = static_cast<uint8_t>(b);
    } else if (verb == "devid") {
      // Taken from the raw line, since splitting into args has lost the spacing inside the text.
      size_t at = line.find("devid") + 5;
      while (at < line.size() && line[at] == ' ') ++at;
      p_.deviceId = line.substr(at);
    } else if (verb == "channels" && args.size() == 1 && args[0] == "-") {
      p_.channels.clear();
    } else if (verb == "channels" && args.size() == 1) {
      // Filled completely before it replaces the old list, so one bad item leaves the channels
      // unchanged.
      std::vector<Channel> list;
      std::stringstream items(args[0]);
      for (std::string item; std::getline(items, item, ',');) {
        std::vector<std::string> parts;
        std::stringstream fields(item);
        for (std::string f; std::getline(fields, f, ':');) parts.push_back(f);
        long long t = 0, fl = 0, v = 0;
        if (parts.size() < 2 || parts.size() > 3 || !ParseInt(parts[0], &t) || !ParseInt(parts[1], &fl) ||
            (parts.size() == 3 && !ParseInt(parts[2], &v)))
          return "err bad channel " + item;
        // Numbers wider than the fields are cut to 32 and 16 bits, not refused.
        list.push_back({static_cast<uint32_t>(t), static_cast<uint16_t>(fl), static_cast<uint16_t>(v)});
      }
      p_.channels = list;
    } else if (verb == "card" && args.size() >= 2 && (args[0] == "A" || args[0] == "B")) {
      // Finds the slot letter behind the verb and takes the rest of the line, so a name keeps its
      // inner spaces.
      size_t at = line.find(args[0], line.find("card") + 4) + 1;
      while (at < line.size() && line[at] == ' ') ++at;
      std::string name = line.substr(at);
      (args[0] == "A" ? p_.cardA : p_.cardB) = name == "-" ? "" : name;
    } else if (verb == "tag" && args.size() == 2 && num(0, 0, 254, &a)) {
      std::string data;
      if (args[1] == "-") {
        // Removing a tag that is not set also answers "ok".
        p_.tags.erase(static_cast<int>(a));
      } else if (FromHex(args[1], &data) && data.size() < 256) {
        p_.tags[static_cast<int>(a)] = data;
      } else {
        return "err bad tag data";
      }
    } else if (verb == "fault" && !args.empty()) {
      Fault f;
      if (!FaultByName(args[0], &f)) return "err unknown fault " + args[0];
      long long count = 1;
      if (args.size() > 1 && !num(1, 1, 1000, &count)) return "err bad count";
      // Appended behind faults still waiting: "fault busy 2" and then "fault slow" spoil the next
      // three replies in that order.
      for (long long i = 0; i < count; ++i) faults_.push_back(f);
    } else if (verb == "slow" && num(0, 0, 60000, &a)) {
      slowMs_ = a;
    } else if (verb == "refuse") {
      // Closes only the listener; data connections already accepted still get their replies. A
      // second "refuse" changes nothing.
      if (dataFd_ >= 0) close(dataFd_);
      dataFd_ = -1;
    } else if (verb == "accept") {
      if (dataFd_ < 0 && !Listen(&dataFd_, dataPort_)) return "err cannot listen again";
    } else if (verb == "sent") {
      return "ok " + Hex(p_.lastSent);
    } else if (verb == "requests") {
      return "ok " + std::to_string(p_.requests);
    } else if (verb == "record") {
      return "ok " + Hex(std::string(reinterpret_cast<const char*>(p_.record), sizeof p_.record));
    } else if (verb == "quit") {
      // Only sets the flag. The loop in Run() sees it after the current round, by which time
      // ReadFrom() has tried to send the "ok".
      quit_ = true;
    } else {
      return "err bad command: " + line;
    }
    return "ok";
  }

  // Runs each line as a control command and stops at the first one refused; the lines before it
  // have already taken effect.
  bool LoadState(const std::string& path) {
    std::ifstream f(path);
    if (!f) {
      std::fprintf(stderr, "kbprinter: cannot read %s\n", path.c_str());
      return false;
    }
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer = Command(line);
      if (answer.rfind("ok", 0) != 0) {
        std::fprintf(stderr, "kbprinter: %s: %s\n", path.c_str(), answer.c_str());
        return false;
      }
    }
    return true;
  }

  // Each round polls the sockets, accepts, reads and writes, and then drops finished connections.
  // Returns 0 when one of the limits or "quit" ends it, and 1 when poll fails.
  int Run(int idleSeconds, int lifetimeSeconds, long long maxRequests) {
    std::printf("kbprinter data=%u control=%u\n", dataPort_, PortOf(controlFd_));
    // stdout is fully buffered on a pipe, and the program that started this one waits for the line
    // before it connects.
    std::fflush(stdout);
    const int64_t start = NowMs();
    int64_t lastActivity = start;
    while (!quit_) {
      int64_t now = NowMs();
      if (now - lastActivity > idleSeconds * 1000LL || now - start > lifetimeSeconds * 1000LL) break;
      if (p_.requests >= maxRequests) break;
      std::vector<pollfd> fds;
      // With 64 connections open, new data connections wait in the listen backlog. The control
      // port stays polled, so the simulator can still be steered.
      if (dataFd_ >= 0 && conns_.size() < 64) fds.push_back({dataFd_, POLLIN, 0});
      fds.push_back({controlFd_, POLLIN, 0});
      // Wakes at least every 200 ms to test the limits and deadlines, and sooner when a slow reply
      // falls due.
      int64_t wake = now + 200;
      for (const Connection& c : conns_) {
        short ev = POLLIN;
        // Asks for POLLOUT only once the reply may go. A writable socket would otherwise end every
        // poll at once and spin the loop until sendAt.
        if (!c.out.empty() && c.sendAt <= now) ev |= POLLOUT;
        if (!c.out.empty() && c.sendAt > now && c.sendAt < wake) wake = c.sendAt;
        fds.push_back({c.fd, ev, 0});
      }
      int n = poll(fds.data(), fds.size(), static_cast<int>(wake > now ? wake - now : 0));
      // An interrupted poll goes on with the round: the revents were set to 0 when the entries
      // were built, so nothing is taken as ready.
      if (n < 0 && errno != EINTR) return 1;
      now = NowMs();
      size_t i = 0;
      // Must be the same test as the one that added the data listener to fds, and must run before
      // Accept() changes the count, or every later index is off by one.
      if (dataFd_ >= 0 && conns_.size() < 64) {
        if (fds[i].revents & POLLIN) Accept(dataFd_, false, now), lastActivity = now;
        ++i;
      }
      if (fds[i].revents & POLLIN) Accept(controlFd_, true, now), lastActivity = now;
      ++i;
      // Connections accepted in this round come after the polled ones.
      size_t polled = fds.size() - i;
      // fds[i + k] belongs to conns_[k] only while nothing is erased, so the removal has a loop of
      // its own below.
      for (size_t k = 0; k < polled && k < conns_.size(); ++k) {
        Connection& c = conns_[k];
        short rev = fds[i + k].revents;
        if (rev & (POLLIN | POLLHUP | POLLERR)) {
          // Dropping the unsent bytes as well lets the loop below close the connection in this
          // same round.
          if (!ReadFrom(c)) c.closeAfter = true, c.out.clear();
          lastActivity = now;
        }
        if (!c.out.empty() && c.sendAt <= now && (rev & POLLOUT)) WriteTo(c);
      }
      // Done, failed or overdue connections go.
      for (size_t k = 0; k < conns_.size();) {
        Connection& c = conns_[k];
        // Control connections have no deadline. A data connection goes when its request is not
        // complete in time or its reply is not taken: with a delay of 3000 ms, 2000 ms after the
        // reply fell due.
        bool overdue = !c.control && now > c.deadline && (c.out.empty() || c.sendAt + 2000 < now);
        if ((c.closeAfter && c.out.empty()) || overdue) {
          close(c.fd);
          conns_.erase(conns_.begin() + static_cast<long>(k));
        } else {
          ++k;
        }
      }
    }
    for (Connection& c : conns_) close(c.fd);
    return 0;
  }

 private:
  void Accept(int listenFd, bool control, int64_t now) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The peer may have gone between poll and accept; the loop just carries on.
    if (fd < 0) return;
    Connection c;
    c.fd = fd;
    c.control = control;
    // Two seconds for the whole request to arrive; Answer() sets a new deadline for the reply.
    c.deadline = now + 2000;
    conns_.push_back(c);
  }

  // Reads what the peer sent; false when the connection is to go.
  bool ReadFrom(Connection& c) {
    char buf[4096];
    ssize_t got = recv(c.fd, buf, sizeof buf, 0);
    // An end of file counts like an error, so a peer that shuts down its sending side before the
    // reply loses it.
    if (got <= 0) return false;
    if (c.replied) return true;  // a data connection has said all it may
    c.in.append(buf, static_cast<size_t>(got));
    if (c.control) {
      // TCP may join or split lines: each complete one is run in order, and the rest stays in c.in
      // for the next read.
      for (size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        c.out += Command(line) + "\n";
        c.sendAt = 0;
      }
      // Limits an unfinished line; the complete ones are gone from the buffer by now.
      if (c.in.size() > 4096) return false;
      // Written at once, without waiting for the next poll, so that the answer to "quit" leaves
      // before the loop ends. What does not fit goes out on a later POLLOUT.
      if (!c.out.empty()) WriteTo(c);
      return true;
    }
    if (c.in.size() < kbwire::kHeaderSize) return true;
    kbwire::Header h;
    // The lengths are checked before they are added up or waited for. A bad header closes the
    // connection with no reply, uses up no fault and is not counted.
    if (!kbwire::Decode(reinterpret_cast<const uint8_t*>(c.in.data()), kbwire::kRequestMagic, &h) ||
        h.nameLength > kbwire::kMaxName || h.payloadLength > kbwire::kMaxPayload)
      return false;
    size_t need = kbwire::kHeaderSize + h.nameLength + h.payloadLength;
    if (c.in.size() < need) return true;
    // The name between header and payload is skipped without being compared.
    std::string payload = c.in.substr(kbwire::kHeaderSize + h.nameLength, h.payloadLength);
    Answer(c, h, payload);
    c.replied = true;
    return true;
  }

  // Builds the reply in c.out and leaves the sending to Run(). The request takes effect before the
  // fault is applied, so a "busy" send still changes what "sent" shows.
  void Answer(Connection& c, const kbwire::Header& req, const std::string& payload) {
    ++p_.requests;
    kbwire::Header rep;
    std::memcpy(rep.magic, kbwire::kReplyMagic, 4);
    rep.op = req.op;
    rep.requestId = req.requestId;
    std::string body;
    switch (req.op) {
      case kbwire::kOpDeviceId:
        body = p_.deviceId;
        break;
      case kbwire::kOpChannels:
        body = p_.ChannelRecords();
        break;
      case kbwire::kOpStatus:
        // The only operation here that checks the channel type; a send is accepted for any type.
        if (!p_.HasChannel(req.channelType)) rep.status = kbwire::kStatusNoChannel;
        else body = p_.StatusReply(req.channelType);
        break;
      case kbwire::kOpSend:
        // What the printer answers to the bytes comes back with the send.
        p_.lastSent = payload;
        // Only a payload equal to the whole query gets an answer; other bytes are stored and give
        // an empty body.
        if (payload == kOptionCardQuery) body = p_.OptionCardReply();
        break;
      case kbwire::kOpReceive:
        break;  // nothing unasked
      default:
        rep.status = kbwire::kStatusNoChannel;
        break;
    }
    Fault f = Fault::None;
    if (!faults_.empty()) {
      f = faults_.front();
      faults_.pop_front();
    }
    c.sendAt = 0;
    // Kept apart from body.size() so that a fault can make the two disagree.
    uint32_t announced = static_cast<uint32_t>(body.size());
    switch (f) {
      case Fault::None: break;
      case Fault::Slow: c.sendAt = NowMs() + slowMs_; break;
      // The length follows the cut, so the frame is consistent but its content is not: a status
      // text of 119 characters arrives as 59, announced as 59.
      case Fault::Short: body.resize(body.size() / 2), announced = static_cast<uint32_t>(body.size()); break;
      case Fault::Flip:
        // Changes bytes but not the length. In the status text, offset 17 is the first hex digit
        // after the prefix.
        for (size_t at : {size_t{0}, body.size() / 2, size_t{17}})
          if (at < body.size()) body[at] = static_cast<char>(body[at] ^ 0x80);
        break;
      case Fault::Overlength: announced += 0x40000000u; break;
      case Fault::BadId: rep.requestId ^= 0x5A5Au; break;
      // Here the full length stays announced: 119 promised, 59 sent, then the connection closes.
      case Fault::MidClose: body.resize(body.size() / 2); break;
      case Fault::Busy: rep.status = kbwire::kStatusBusy, body.clear(), announced = 0; break;
    }
    rep.payloadLength = announced;
    uint8_t head[kbwire::kHeaderSize];
    kbwire::Encode(rep, head);
    c.out.assign(reinterpret_cast<const char*>(head), sizeof head);
    c.out += body;
    c.closeAfter = true;
    // Counted from the moment a slow reply may go; otherwise a delay above two seconds would
    // outlast its own deadline.
    c.deadline = (c.sendAt ? c.sendAt : NowMs()) + 2000;
  }

  void WriteTo(Connection& c) {
    ssize_t put = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (put < 0) {
      // A full socket buffer keeps the bytes for the next POLLOUT; other errors give the
      // connection up.
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.out.clear(), c.closeAfter = true;
      return;
    }
    c.out.erase(0, static_cast<size_t>(put));
  }

  Printer p_;
  std::deque<Fault> faults_;
  long long slowMs_ = 3000;
  std::vector<Connection> conns_;
  int dataFd_ = -1, controlFd_ = -1;
  uint16_t dataPort_ = 0;
  bool quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error and does not end the process.
  signal(SIGPIPE, SIG_IGN);
  std::string statePath;
  long long idle = 60, lifetime = 900, maxRequests = 100000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument even when it turns out bad; the error message still names the
    // option, because a was copied before. The upper bounds also keep the casts to int below
    // within range.
    auto value = [&](long long lo, long long hi, long long* out) {
      return i + 1 < argc && ParseInt(argv[++i], out) && *out >= lo && *out <= hi;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--state" && i + 1 < argc) {
      statePath = argv[++i];
    } else if ((a == "--idle" && value(1, 86400, &idle)) || (a == "--lifetime" && value(1, 86400, &lifetime)) ||
               (a == "--max-requests" && value(1, 100000000, &maxRequests))) {
    } else {
      std::fprintf(stderr, "kbprinter: bad argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  Simulator sim;
  if (!sim.Start()) {
    std::fprintf(stderr, "kbprinter: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  // After Start(), so that "refuse" and "accept" in the file act on a port that is already known.
  if (!statePath.empty() && !sim.LoadState(statePath)) return 2;
  return sim.Run(static_cast<int>(idle), static_cast<int>(lifetime), maxRequests);
}
