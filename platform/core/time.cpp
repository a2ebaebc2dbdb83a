// Sleeping and the clock: Sleep with a test scale, GetTickCount, system and local
// time, FILETIME <-> SYSTEMTIME (KLTestSetSleepScale), and the virtual clock a
// test advances by hand (KLTestSetVirtualClock, KLTestAdvanceClock).
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "klcore/core.h"
#include "klcore/time.h"
#include "klwin/process.h"

namespace kl {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

struct SleepSetting {
  std::mutex lock;
  // Set once KL_SLEEP_SCALE has been looked at or a test has set the scale, so the variable is
  // read at most once.
  bool loaded = false;
  // Tells a scale set by KLTestSetSleepScale from one read from the environment; SleepScaleSetting
  // reports just the former.
  bool setByTest = false;
  double scale = 1.0;
};

SleepSetting& Setting() {
  static SleepSetting* s = new SleepSetting;
  return *s;
}

double SleepScale() {
  SleepSetting& s = Setting();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.loaded) {
    s.loaded = true;
    if (const char* env = std::getenv("KL_SLEEP_SCALE"); env && *env) {
      char* end = nullptr;
      double v = std::strtod(env, &end);
      // The whole text must be a number from 0 to below 1e6. "0.5x", a negative value or NaN
      // leaves the scale at 1.0.
      if (end && *end == 0 && v >= 0 && v < 1e6) s.scale = v;
    }
  }
  return s.scale;
}

// Milliseconds Sleep left out because of the scale; the tick count adds them.
std::atomic<uint32_t> gSkippedMs{0};

// Waits for an absolute deadline on the monotonic clock, so neither signals nor changes of the
// wall clock stretch or shorten the sleep.
void SleepMs(double ms) {
  if (ms <= 0) return;
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  double whole = static_cast<double>(static_cast<int64_t>(ms / 1000));
  until.tv_sec += static_cast<time_t>(whole);
  // 1500.5 ms splits into 1 s and 500500000 ns.
  until.tv_nsec += static_cast<long>((ms - whole * 1000) * 1e6);
  // Both nanosecond parts are below one second, so a single carry is enough.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // clock_nanosleep returns the error instead of setting errno. Since the deadline is absolute, an
  // interrupted wait is resumed with the same argument.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// The virtual clock: while it is on, GetTickCount reads it and Sleep advances it
// instead of waiting, so timers and time-outs run at the pace a test sets.
struct VirtualClock {
  std::atomic<bool> on{false};
  // Wraps at 32 bits, after about 49.7 days, like the tick count it stands in for.
  std::atomic<uint32_t> ms{0};
  std::mutex lock;  // guards listeners
  std::vector<void (*)()> listeners;
};

VirtualClock& Clock() {
  static VirtualClock* c = new VirtualClock;
  return *c;
}

uint32_t RealTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The skipped time makes the count agree with the sleeps asked for: Sleep(1000) at scale 0.1
  // waits 100 ms and adds 900. The sum wraps modulo 2^32.
  return static_cast<uint32_t>(ms) + gSkippedMs.load();
}

void TellListeners() {
  std::vector<void (*)()> copy;
  {
    std::lock_guard<std::mutex> g(Clock().lock);
    // The list is copied so that the functions run with the lock released; a listener that calls
    // AddClockListener would otherwise deadlock.
    copy = Clock().listeners;
  }
  for (auto fn : copy) fn();
}

void AdvanceVirtual(uint32_t ms) {
  // The time moves before the listeners are told, so they already read the new value.
  Clock().ms.fetch_add(ms);
  TellListeners();
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; SystemTimeToFileTime tests the month before calling.
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days inverse).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The adjustment for negative years makes the division round
  // down.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year with 1 March as 0. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306
  // and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 0 has doe 135080, so this is 134991 / 365
  // = 369.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. For day 0, doy 306 gives 10, which the lines below turn into
  // day 1 of January; the year then goes up by one to 1970.
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (*m <= 2));
}

// tm counts years from 1900 and months from 0, SYSTEMTIME does neither; both number Sunday as 0.
// Parts of a millisecond are dropped.
void FillSystemTime(const tm& t, long nsec, SYSTEMTIME* st) {
  st->wYear = static_cast<WORD>(t.tm_year + 1900);
  st->wMonth = static_cast<WORD>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st->wDay = static_cast<WORD>(t.tm_mday);
  st->wHour = static_cast<WORD>(t.tm_hour);
  st->wMinute = static_cast<WORD>(t.tm_min);
  st->wSecond = static_cast<WORD>(t.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nsec / 1000000);
}

}  // namespace

std::string SleepScaleSetting() {
  SleepSetting& s = Setting();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.setByTest) return "";
  char buf[64];
  // Seventeen significant digits are enough for strtod to give back the same double.
  std::snprintf(buf, sizeof buf, "%.17g", s.scale);
  return buf;
}

bool VirtualClockOn() { return Clock().on.load(); }

void AddClockListener(void (*fn)()) {
  std::lock_guard<std::mutex> g(Clock().lock);
  // Entries are not removed, so fn must stay callable for the rest of the process; a function
  // added twice is called twice.
  Clock().listeners.push_back(fn);
}

}  // namespace kl

KLAPI void KLTestSetVirtualClock(BOOL bOn) noexcept try {
  kl::VirtualClock& c = kl::Clock();
  // Starting at the real count keeps GetTickCount from jumping. Switching on a clock that is
  // already on keeps its time. The value is stored before the flag, so a reader that sees the flag
  // also sees the value.
  if (bOn && !c.on.load()) c.ms.store(kl::RealTicks());
  c.on.store(bOn != FALSE);
  kl::TellListeners();
} KL_CATCH_VOID

KLAPI void KLTestAdvanceClock(DWORD dwMilliseconds) noexcept try {
  if (kl::Clock().on.load()) kl::AdvanceVirtual(dwMilliseconds);
} KL_CATCH_VOID

KLAPI void KLTestSetSleepScale(double scale) noexcept try {
  kl::SleepSetting& s = kl::Setting();
  std::lock_guard<std::mutex> g(s.lock);
  // Keeps SleepScale from reading the environment later and replacing the test's value.
  s.loaded = true;
  s.setByTest = true;
  // A negative scale or NaN falls back to 1.0.
  s.scale = scale >= 0 ? scale : 1.0;
} KL_CATCH_VOID

KLAPI void Sleep(DWORD dwMilliseconds) noexcept try {
  if (dwMilliseconds == 0) {
    // A zero sleep gives up the processor and leaves the virtual clock where it is.
    sched_yield();
    return;
  }
  if (kl::Clock().on.load() && dwMilliseconds != INFINITE) {
    kl::AdvanceVirtual(dwMilliseconds);
    return;
  }
  double scale = kl::SleepScale();
  if (dwMilliseconds == INFINITE) {
    // At scale 0 even an endless sleep returns at once; at other scales the loop below waits in
    // one-hour pieces without end.
    if (scale == 0) return;
    for (;;) kl::SleepMs(3600e3);
  }
  double ms = dwMilliseconds * scale;
  // A scale above 1 skips nothing, as the longer wait is already in the monotonic clock.
  if (ms < dwMilliseconds) kl::gSkippedMs += static_cast<uint32_t>(dwMilliseconds - ms);
  kl::SleepMs(ms);
} KL_CATCH_VOID

KLAPI DWORD GetTickCount(void) noexcept {
  kl::VirtualClock& c = kl::Clock();
  return c.on.load() ? c.ms.load() : kl::RealTicks();
}

namespace {

// The clock's time now, broken down by gmtime_r or localtime_r.
void Now(LPSYSTEMTIME out, tm* (*breakDown)(const time_t*, tm*)) {
  if (!out) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  breakDown(&ts.tv_sec, &t);
  kl::FillSystemTime(t, ts.tv_nsec, out);
}

}  // namespace

KLAPI void GetSystemTime(LPSYSTEMTIME lpSystemTime) noexcept { Now(lpSystemTime, gmtime_r); }

KLAPI void GetLocalTime(LPSYSTEMTIME lpSystemTime) noexcept { Now(lpSystemTime, localtime_r); }

KLAPI void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) noexcept {
  if (!lpSystemTimeAsFileTime) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds before 1970 are negative; converted to unsigned they still sum correctly modulo 2^64.
  uint64_t ft = kl::kUnixEpochAsFileTime + static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000) +
                static_cast<uint64_t>(ts.tv_nsec / 100);
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ft);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ft >> 32);
}

KLAPI BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) noexcept {
  if (!lpFileTime || !lpSystemTime) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  uint64_t ft = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
  if (ft >> 63) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  uint64_t ms = ft / 10000;
  uint64_t days = ms / 86400000u;
  uint64_t inDay = ms % 86400000u;
  // Day 0 is 1601-01-01, a Monday.
  int64_t unixDays = static_cast<int64_t>(days) + kl::DaysFromCivil(1601, 1, 1);
  int y;
  unsigned m, d;
  kl::CivilFromDays(unixDays, &y, &m, &d);
  if (y > 30827) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDay = static_cast<WORD>(d);
  // Day 0 is a Monday, which SYSTEMTIME numbers 1, hence the added day.
  lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  lpSystemTime->wHour = static_cast<WORD>(inDay / 3600000u);
  lpSystemTime->wMinute = static_cast<WORD>(inDay / 60000u % 60);
  lpSystemTime->wSecond = static_cast<WORD>(inDay / 1000u % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(inDay % 1000u);
  return TRUE;
}

KLAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) noexcept {
  if (!lpSystemTime || !lpFileTime) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const SYSTEMTIME& s = *lpSystemTime;
  // The month test comes before DaysInMonth, which needs a valid month. wDayOfWeek is not looked
  // at.
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
      s.wDay > kl::DaysInMonth(s.wYear, s.wMonth) || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
      s.wMilliseconds > 999) {
    return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Not negative, because years before 1601 were refused above.
  int64_t days = kl::DaysFromCivil(s.wYear, s.wMonth, s.wDay) - kl::DaysFromCivil(1601, 1, 1);
  uint64_t ms = static_cast<uint64_t>(days) * 86400000u + s.wHour * 3600000u + s.wMinute * 60000u +
                s.wSecond * 1000u + s.wMilliseconds;
  // Even the end of year 30827 stays below 2^63, the limit FileTimeToSystemTime accepts.
  uint64_t ft = ms * 10000;
  lpFileTime->dwLowDateTime = static_cast<DWORD>(ft);
  lpFileTime->dwHighDateTime = static_cast<DWORD>(ft >> 32);
  return TRUE;
}
