// The monitor host: a stand-in for the outside status monitor that loads the
// status plug-in and calls its exports as the monitor does, for one printer: the
// notification items, the channel choice, status polls on the platform clock, the
// option-card query and reply, and the seeding of the printer's notification
// settings. The monitor keeps its own binding of KBAPI (from the system folder),
// opens the chosen channel and asks KBAPI for news on it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace monhost {

struct Poll {
  int result = 0;  // PrGetStatusB's result
  int stNum = 0, realStatusNo = 0, sound = 0, popup = 0, printing = 0;
};

class MonitorHost {
 public:
  MonitorHost() = default;
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;
  ~MonitorHost();

  // Loads the plug-in (a Windows path or a name the loader finds) and binds its
  // nine exports by name; false with the reason in Error().
  bool Load(const std::string& plugin);
  // The notification items the plug-in lists from the resource module (its names
  // and item numbers).
  std::vector<std::pair<std::string, int>> Items(HINSTANCE resources);
  // Binds KBAPI, asks for the printer's channel records, lets the plug-in choose
  // the type, opens that channel and asks for news on it (window handle `window`).
  bool Attach(const std::string& printer, HWND window = reinterpret_cast<HWND>(0x4711));
  // One PrGetStatusB call on the open channel.
  Poll PollOnce(int enableGetStatusErr = 0);
  // A poll as the monitor makes it: when the plug-in has nothing new yet, the host
  // waits for KBAPI's answer (its idle hook; no sleep) and asks again, at most a few
  // times.
  Poll PollAnswered(int enableGetStatusErr = 0);
  // count answered polls, the next one after the interval on the platform clock:
  // pollInterval seconds, or one second while the printer prints.
  std::vector<Poll> Run(int count, int pollInterval = 10);
  // The option-card query (PrSendPrnData's result) and, on a later cycle, its reply
  // (PrGetPrnData's result; the reply's text, "" when none came, in *reply).
  int SendOptionQuery();
  int FetchOptionReply(std::string* reply);
  int SeedSettings(const std::string& iniFile, const std::string& section, const std::string& keyPath);
  // The plug-in's channel choice for records (PrSelectChan's result; *type set when chosen).
  int SelectChannel(const std::vector<std::pair<LONG, WORD>>& records, LONG* type);

  // Opens the plug-in's status window for the attached printer (PrStartPWT_D, or
  // PrStartPWT_S when compact) and watches it as a person would for `seconds` on the
  // platform's virtual clock: each second passes once KBAPI's answers are in, every
  // message box is answered with Enter, each new text of the status message is
  // handed to onMessage, and then the window is closed with its OK button. The
  // export's result (-1 when the plug-in was not loaded).
  int WatchWindow(bool compact, const std::string& section, const std::string& iniFile, const std::string& language,
                  int seconds, void (*onMessage)(const std::string& text, int second, void* context),
                  void* context);
  // Waits (KBAPI's idle hook, bounded) until KBAPI has the printer's answers in.
  bool WaitForKbapi();
  // The 0x402 posts KBAPI made for the open channel (its test hook).
  int Posts();
  LONG ChannelType() const { return channelType_; }
  int Channel() const { return channel_; }
  int Pending() const { return pending_; }
  const std::string& Error() const { return error_; }
  HMODULE Plugin() const { return plugin_; }

 private:

  HMODULE plugin_ = nullptr, kbapi_ = nullptr;
  bool kbReady_ = false;
  std::string printer_, error_;
  LONG channelType_ = 0;
  int channel_ = 0;
  int pending_ = 0;
  void* reply_ = nullptr;
  FARPROC entries_[9] = {};
  FARPROC kb_[16] = {};
};

}  // namespace monhost
