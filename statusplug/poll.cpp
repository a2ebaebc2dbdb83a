// The status window's working half: the poll timer, the model check, the channel,
// the three ways to a status, and what is shown of it.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app.h"
#include "objmem.h"
#include "profile.h"
#include "regstate.h"
#include "statuswnd.h"
#include "tables.h"
#include "text.h"
#include "trace.h"

namespace monplug {

namespace {

const char kSeparator[] = "            ----------\r\n";
const char kDeviceSeparator[] = "              ----------\r\n";

// The channel types whose replies are decoded into a StatusRecord; for others RefreshStatus and
// UpdateDetails take separate paths.
bool StatusChannel(LONG type) { return type == kChanKjl || type == kChanKjl2 || type == kChanDefault; }

int Min100(int v) { return v < 100 ? v : 100; }

}  // namespace

// Runs on a one-second timer, but does its work when countdown reaches 0: a pollInterval of 5
// means every fifth tick. The result codes are 1 to refresh, 0 nothing new, -1 no answer, -2 wrong
// model and -3 communication error.
void StatusDialog::PollTick() {
  if (--countdown > 0) return;
  if (busy) return;
  // From here on busy blocks a nested tick, and the timer is stopped until the work is done. An
  // early return leaves polling stopped, as in the recoveryState and closing cases; the last three
  // lines start it again.
  busy = 1;
  KillTimer(kPollTimer);
  pollTimer = 0;
  if (recoveryState == 1) return;
  WriteTrace("%10.1f  ---OnTimer()---\r\n", TraceSeconds());
  const PrinterRef printer{prnName, prnPath};
  int result;
  // The mapping serves as a flag: that it can be opened means a job is printing. Its content is
  // not read here, so the handle is closed at once.
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
  if (mapping) {
    CloseHandle(mapping);
    printing = 1;
    switch (ReadComStatus(printer)) {
      case 0: result = -1; break;
      case 1:
        modelVerified = 1;
        // Writing 2 marks the stored status as taken: as long as it stays 2, the next tick falls
        // into the default case and refreshes nothing.
        WriteComStatus(printer, 2);
        result = 1;
        break;
      case 3: result = -2; break;
      case 4: result = -3; break;
      default: result = 0; break;
    }
    WriteTrace("%10.1f  Printing:iResult=%d\r\n", TraceSeconds(), result);
  } else {
    printing = 0;
    if (debug) modelVerified = 1;
    // The model is asked for until it matches once; after that modelVerified spares the device the
    // query on idle ticks.
    if (modelVerified) {
      result = 1;
    } else {
      CString model = QueryModel();
      if (model.IsEmpty()) {
        result = -1;
      } else if (model.Compare(section) == 0) {
        modelVerified = 1;
        result = 1;
      } else {
        result = -2;
      }
    }
    WriteTrace("%10.1f  Idling  :iResult=%d\r\n", TraceSeconds(), result);
  }
  // A channel is opened when there is none and the checks above did not fail. In debug mode just
  // the type is set, and RefreshStatus then reads its text from the registry.
  if (channelType == 0 && result >= 0) {
    if (debug) {
      replyPending = 0;
      channelType = kChanDefault;
    } else if (OpenChannel() < 1) {
      result = -1;
    } else if (firstChannelFlags & 0x8000) {
      // This belongs to the opening of the channel, not to each tick: an interval of 5 becomes 15.
      pollInterval *= 3;
    }
  }
  WriteTrace("%10.1f  iResult=%d\r\n", TraceSeconds(), result);
  WriteTrace("%s", kSeparator);
  if (result == -1) {
    // The report comes once, since commonErrorsShown leaves 0 here; a good status in RefreshStatus
    // sets it to 2, which suppresses it as well.
    if (commonErrorsShown == 0) {
      commonErrorsShown = 1;
      ReportCommonErrors();
    }
    if (recoveryState == 0) StartRecovery();
  }
  if (result < 0) {
    currentCode = result == -2 ? kCodeWrongModel : result == -3 ? kCodeCommError : kCodeNoAnswer;
    closeRequested = PopupUnwanted(currentCode);
    if (!closeRequested) {
      ShowStatus(0, currentCode);
      UpdateDetails(1);
    }
  } else if (result == 1 && channelType != 0) {
    // While idle, a request still waiting for its answer is not repeated; OnChannelNews picks the
    // answer up. While printing, the stored status is read regardless.
    if (!(replyPending && !printing)) RefreshStatus(printing);
  }
  // Returns directly after WM_CLOSE, without starting the timer again for a window that is
  // closing.
  if (closeRequested) {
    SendMessage(WM_CLOSE);
    return;
  }
  // Every second while printing, otherwise after pollInterval ticks.
  countdown = printing ? 1 : pollInterval;
  pollTimer = SetTimer(kPollTimer, 1000) ? kPollTimer : 0;
  busy = 0;
}

LRESULT StatusDialog::OnChannelNews(WPARAM, LPARAM lParam) {
  // lParam carries the channel handle; news for another channel, or before one is open, is
  // ignored.
  if (channel && lParam == static_cast<LPARAM>(channel)) RefreshStatus(0);
  if (closeRequested) SendMessage(WM_CLOSE);
  return 0;
}

// Returns 1 when the channel is open, 0 when no usable channel was found or it would not open, and
// -1 when the library, the memory or the list failed. PollTick treats 0 and -1 alike.
int StatusDialog::OpenChannel() {
  if (!bidi || !bidi->IsReady()) return -1;
  const char* name = byPath ? prnPath.c_str() : prnName.c_str();
  const int kind = byPath ? 0 : 1;
  ChannelList* list = NewObject<ChannelList>(name, kind, kChanDefault);
  if (!list) return -1;
  int r = 1;
  LONG type = 0;
  WORD value = 0;
  if (list->HasError() == -1) r = -1;
  else if (list->HasError() || list->SelectForStatus(&type, &value) != 0) r = 0;
  if (r == 1) {
    channelType = type;
    channel = bidi->KBOpenChannel(kind, name, static_cast<int>(channelType));
    if (channel == 0) {
      // The type goes back to 0 because PollTick reads 0 as "no channel yet" and tries again.
      channelType = 0;
      r = 0;
    } else {
      HWND self = m_hWnd;
      bidi->KBSetOption(channel, 4, &self);
      // The flags are copied out before the list is deleted; PollTick tests them right after the
      // call.
      firstChannelFlags = list->RecordCount() > 0 ? list->Records()[0].flags : 0;
    }
  }
  DeleteObject(list);
  return r;
}

// Asks for the device ID twice, first for its size, then for the text, and cuts out the value
// after MDL: up to the semicolon. "MDL:AB1;" gives "AB1"; an empty result stands for every
// failure, including a missing semicolon.
CString StatusDialog::QueryModel() {
  CString model;
  if (!bidi || !bidi->IsReady()) return model;
  const int kind = prnName.IsEmpty() ? 0 : 1;
  const char* name = kind ? prnName.c_str() : prnPath.c_str();
  WriteTrace("%s", kDeviceSeparator);
  WriteTrace("%10.1f    Before:KBGetDeviceID()\r\n", TraceSeconds());
  int size = 0;
  int r = bidi->KBGetDeviceID(kind, name, nullptr, &size);
  WriteTrace("%10.1f    After1:KBGetDeviceID():iRet=%d\r\n", TraceSeconds(), r);
  char* id = nullptr;
  if (r == kKbMoreData && size > 0 && size < 65536) {
    // The extra byte stays zero, so the string searches below end inside the block.
    id = reinterpret_cast<char*>(NewBytes(static_cast<DWORD>(size) + 1));
    if (id) {
      int given = size;
      r = bidi->KBGetDeviceID(kind, name, id, &given);
      if (r >= 0) {
        const char* mdl = std::strstr(id, "MDL:");
        const char* end = mdl ? std::strchr(mdl + 4, ';') : nullptr;
        if (end) {
          CString text(mdl + 4);
          text.Truncate(static_cast<int>(end - (mdl + 4)));
          model = text;
        }
      }
    }
  }
  WriteTrace("              After2:KBGetDeviceID():iRet=%d, DeviceID=%s\r\n", r, id ? id : "");
  WriteTrace("              Return:ModelID=%s\r\n", model.c_str());
  WriteTrace("%s", kDeviceSeparator);
  FreeBytes(id);
  return model;
}

// Returns 0 when there is no status to show yet and 1 when the display was updated or
// closeRequested was set. The source is the registry in debug mode, the stored status while
// printing and the channel otherwise; all meet in record and result, where a negative result is a
// failure.
int StatusDialog::RefreshStatus(int printingNow) {
  int result;
  const PrinterRef printer{prnName, prnPath};
  if (!StatusChannel(channelType) && !printingNow) {
    if (channelType == kChanTagged) {
      currentCode = 0;
      ShowNoReply();
      result = -1;
    } else {
      result = 0;
    }
  } else {
    if (debug) {
      Registry key(HKEY_LOCAL_MACHINE, kDebugKey, FALSE, 0);
      char text[257] = "";
      if (key.IsOpen()) key.ReadString("Status", "", text, sizeof text);
      const DWORD n = static_cast<DWORD>(std::strlen(text));
      if (!text[0]) result = -1;
      else if (StartsWithNoCase(text, n, kStatusPrefix))
        result = DecodeStatusRecord(text + kStatusPrefixLength, n - kStatusPrefixLength, &record) == 0 ? 0 : -1;
      else result = 0;
      if (result < 0) {
        record.b[2] = record.b[3] = 0;
        pictureClass = 12;
        currentCode = 0;
      }
    } else {
      if (printingNow) {
        result = ReadStoredStatus(printer, &record);
      } else {
        result = AcquireStatus(channel, &record, prnName, pollInterval, byPath, 0, section, nullptr, 0, maxCaset + 1,
                               maxIC);
        // Out of memory is no fresh status: the record on screen would be stale.
        if (result == 2) result = -1;
      }
      // 0 from the channel means that the answer is still to come, so replyPending keeps PollTick
      // from asking again. In both early returns the display stays as it is.
      if (result == 0) {
        if (!printingNow) replyPending = 1;
        return 0;
      }
      if (result == -2) return 0;
    }
    currentCode = record.Code();
    replyPending = 0;
    if (result >= 0) {
      // -1 means not read yet: the profile is consulted at the first good status and the value
      // kept, 0 if the key is missing. Until then a failure shows as kCodeNoAnswer, because -1 is
      // not above 0.
      if (enableGetStatusErr == -1) {
        int v = 0;
        enableGetStatusErr = ReadProfileInt(iniFile, section, "EnableGetStatusErr", &v) == 0 ? v : 0;
      }
    } else {
      currentCode = enableGetStatusErr > 0 ? kCodeCommError : kCodeNoAnswer;
    }
    closeRequested = PopupUnwanted(currentCode);
    // Leaves before anything is drawn; PollTick and OnChannelNews send WM_CLOSE when they see
    // closeRequested.
    if (closeRequested) return 1;
    ShowStatus(result, currentCode);
    // A record without a code gets fixed values at the offsets UpdateDetails reads: 0 for the
    // first source, 0xFF for the levels of the other four, and 0 for the consumables and both
    // gauges.
    if (record.Code() == 0) {
      for (int at : {39, 40, 41, 50, 14}) record.b[at] = 1;
      record.b[30] = 0;
      for (int at : {31, 32, 47, 11}) record.b[at] = 0xFF;
      for (int at : {28, 6, 7, 8}) record.b[at] = 0;
      record.b[9] = 100;
      record.b[10] = record.b[29] = 0;
    }
    if (result >= 0) commonErrorsShown = 2;
  }
  if (!compact) UpdateDetails(result < 0);
  if (result < 0) {
    if (commonErrorsShown == 0) {
      commonErrorsShown = 1;
      ReportCommonErrors();
    }
    if (recoveryState == 0) StartRecovery();
  }
  return 1;
}

// Applies to the compact window alone: it is unwanted unless the notification settings for this
// status ask for a popup. If the settings cannot be read, that counts as no popup.
int StatusDialog::PopupUnwanted(int code) {
  if (!compact) return 0;
  int reported = 0, item = 0, soundFlag = 0, popup = 0;
  MapStatusToItem(code, &reported, &item, &record, paperNearEnd, maxCaset);
  if (NotifyFlags(prnName, prnPath, item, &soundFlag, &popup) != 0) popup = 0;
  return popup == 0;
}

void StatusDialog::ShowStatus(int result, int code) {
  replyPending = 0;
  const bool nearEnd = NearEnd(record, paperNearEnd, maxCaset);
  // A failure or a zero code replaces both code and currentCode, so the message, the picture and
  // the trouble topic below agree with each other.
  if (result < 0 || code == 0) {
    code = currentCode = enableGetStatusErr > 0 ? kCodeCommError : kCodeNoAnswer;
    pictureClass = 12;
  } else {
    pictureClass = PictureClassOf(code, nearEnd);
  }
  CString text;
  LoadStr(static_cast<UINT>(MessageStringOf(code, nearEnd)), text);
  // A code without a message text, or with a single space for one, is shown as unknown, in the
  // picture too.
  if (text.IsEmpty() || text.Compare(" ") == 0) {
    LoadStr(kMessageUnknown, text);
    pictureClass = kClassUnknown;
  }
  if (text.CompareNoCase(message) != 0) SetMessageText(text);
  SetPicture(pictureClass);
  SelectTroubleTopic(currentCode);
  if (printing && sound) {
    int reported = 0, item = 0, soundFlag = 0, popup = 0;
    MapStatusToItem(code, &reported, &item, &record, paperNearEnd, maxCaset);
    if (NotifyFlags(prnName, prnPath, item, &soundFlag, &popup) != 0) soundFlag = 0;
    // The sound follows a change of the reported item, so a state that lasts over many ticks is
    // played once. The item is remembered even when its sound is off, and -1 outside printing lets
    // the next job start afresh.
    if (reported != lastSoundItem) {
      if (soundFlag) sound->Play(reported);
      lastSoundItem = reported;
    }
  } else {
    lastSoundItem = -1;
  }
}

void StatusDialog::ShowNoReply() {
  replyPending = 0;
  pictureClass = 12;
  CString text;
  LoadStr(enableGetStatusErr > 0 ? 2102 : 2103, text);
  if (text.CompareNoCase(message) != 0) SetMessageText(text);
  SetPicture(12);
  troubleTopic = 0;
  ShowTroubleButton(0);
}

// Shows what is stored under targetKey without using the channel. The stored value is either a
// status record behind kStatusPrefix or a tagged "hbm" reply, which has no record to decode and
// goes to ShowNoReply.
void StatusDialog::ShowStoredStatus() {
  Registry key(HKEY_CURRENT_USER, targetKey, FALSE, 0);
  if (!targetKey[0] || !key.IsOpen()) {
    channelType = 0;
    currentCode = 0;
    ShowStatus(-1, 0);
    return;
  }
  printing = 1;
  const PrinterRef printer{prnName, prnPath};
  switch (ReadComStatus(printer)) {
    case 1: {
      DWORD size = 0;
      BYTE* value = key.IsBinary("Status") ? key.ReadBinary("Status", &size) : nullptr;
      if (value && StartsWithNoCase(value, size, kStatusPrefix)) {
        if (DecodeStatusRecord(reinterpret_cast<const char*>(value) + kStatusPrefixLength,
                               size - kStatusPrefixLength, &record) == 0) {
          currentCode = record.Code();
          ShowStatus(0, currentCode);
        } else {
          currentCode = 0;
          ShowStatus(-1, 0);
        }
      } else if (value && StartsWithNoCase(value, size, "hbm")) {
        currentCode = 0;
        ShowNoReply();
      } else {
        channelType = 0;
        currentCode = 0;
        ShowStatus(-1, 0);
      }
      FreeBytes(value);
      break;
    }
    case 3:
      currentCode = kCodeWrongModel;
      ShowStatus(0, kCodeWrongModel);
      break;
    case 4:
      currentCode = kCodeCommError;
      ShowStatus(0, kCodeCommError);
      break;
    default:
      currentCode = 0;
      ShowStatus(-1, 0);
      break;
  }
}

void StatusDialog::SetPicture(int cls) {
  int frames[kMaxFrames], key = 0;
  const int n = FramesOf(cls, currentCode, channelType, frames, &key);
  // No frames means the old picture stays. The key is compared along with the class because one
  // class can have different frames depending on code and channel.
  if (n == 0) return;
  if (cls == lastPictureClass && key == lastPictureKey) return;
  picture.SetFrames(n, frames);
  lastPictureClass = cls;
  lastPictureKey = key;
}

void StatusDialog::SelectTroubleTopic(int code) {
  troubleTopic = TroubleTopicOf(code);
  ShowTroubleButton(troubleTopic);
}

void StatusDialog::ShowTroubleButton(int topic) {
  // Cleared first, so that a topic without help does not keep the file or text of the one before.
  troubleFile.Empty();
  troubleTextId = 0;
  bool available = false;
  if (topic > 0) {
    char key[16];
    // Topic 7 looks up TSS007; the value 1 enables its help. With an HTML association the help is
    // a file that must exist, otherwise a string that must not be empty.
    std::snprintf(key, sizeof key, "TSS%03d", topic);
    if (ReadLanguageInt(key, 0, iniFile) == 1) {
      if (htmlAssociated) {
        troubleFile = TroubleFilePath(topic);
        available = !troubleFile.IsEmpty();
      } else {
        troubleTextId = TopicTextString(topic);
        CString text;
        LoadStr(static_cast<UINT>(troubleTextId), text);
        available = troubleTextId != 0 && !text.IsEmpty();
      }
    }
  }
  Show(215, available);
  Show(241, available);
}

CString StatusDialog::TroubleFilePath(int topic) {
  char key[16], name[260];
  std::snprintf(key, sizeof key, "TSF%03d", topic);
  int size = sizeof name;
  if (ReadLanguageString(key, name, &size, iniFile) != 0 || !name[0]) return CString();
  if (!App().DriverKeyPath[0]) ::MessageBoxA(m_hWnd, kNoCommonKeyText, nullptr, MB_OK);
  char dir[257] = "";
  Registry driver(HKEY_LOCAL_MACHINE, App().DriverKeyPath, FALSE, 0);
  if (App().DriverKeyPath[0] && driver.IsOpen()) driver.ReadString("InstallPath", "", dir, sizeof dir);
  // The help file stays inside the install directory.
  char path[520];
  if (!JoinInFolder(dir[0] ? dir : ".", name, path, sizeof path)) return CString();
  OFSTRUCT of{};
  // OF_EXIST opens and closes the file just to test for it, so no handle has to be closed here.
  if (OpenFile(path, &of, OF_EXIST) == HFILE_ERROR) return CString();
  return CString(path);
}

void StatusDialog::UpdateDetails(int blank) {
  // Byte offsets in the record. One index s means the same paper source in all three tables and in
  // the controls 302 + s, 307 + s and 312 + s.
  static const int kLevel[5] = {30, 31, 32, 47, 11};
  static const int kSize[5] = {39, 40, 41, 50, 14};
  static const int kMedia[5] = {16, 17, 18, 46, 42};
  static const int kConsumableLevel[4] = {28, 6, 7, 8};
  if (blank || currentCode == kCodeNoAnswer || currentCode == kCodeCommError) {
    for (int id : {300, 301, 302}) Enable(id, FALSE);
    for (int s = 0; s < 5; ++s) {
      SetDlgItemText(307 + s, "");
      if (s > 0) Enable(302 + s, FALSE);
      Enable(307 + s, FALSE);
      Show(312 + s, FALSE);
    }
    Enable(330, FALSE);
    for (int i = 0; i < 4; ++i) {
      Enable(335 + i, FALSE);
      Enable(351 + i, FALSE);
      Show(339 + i, FALSE);
    }
    // The last blink step may have left some of 331 to 334 hidden, so stopping the timer also
    // shows them again.
    if (blinkTimer) {
      KillTimer(kBlinkTimer);
      blinkTimer = 0;
      for (int id = 331; id <= 334; ++id) Show(id, TRUE);
    }
  } else if (!StatusChannel(channelType)) {
    for (int id : {300, 301, 302, 307}) Enable(id, FALSE);
    for (int id = 303; id <= 311; ++id) Enable(id, FALSE);
    for (int id = 312; id <= 316; ++id) Show(id, FALSE);
    Enable(330, FALSE);
    for (int i = 0; i < 4; ++i) {
      Enable(335 + i, FALSE);
      Enable(351 + i, FALSE);
      Show(339 + i, FALSE);
    }
  } else {
    for (int s = 0; s < 5; ++s) {
      const int level = record.Signed(kLevel[s]);
      // The first source is shown whatever its level. Source s needs a level that is not negative
      // and maxCaset of at least s: with maxCaset 2 sources 1 and 2 can appear, 3 and 4 cannot.
      const bool shown = s == 0 || (level >= 0 && maxCaset >= s);
      if (s == 0)
        for (int id : {300, 301, 302}) Enable(id, TRUE);
      else
        Enable(302 + s, shown);
      Enable(307 + s, shown);
      if (shown) {
        SetDlgItemText(307 + s, SourceLineText(record.b[kSize[s]], record.b[kMedia[s]]));
        // A COLORREF holds red in its low byte, so 0x0000FF is red and 0x00FF00 green. Red starts
        // at paperNearEnd itself; the first source stays green.
        sourceBars[s].SetForeColour(s == 0 || level > paperNearEnd ? 0x00FF00 : 0x0000FF, FALSE);
        sourceBars[s].SetValue(Min100(level), TRUE);
      }
      Show(312 + s, shown);
    }
    Enable(330, TRUE);
    ConsumableState state(currentCode);
    bool anyBlink = false;
    for (int i = 0; i < 4; ++i) {
      blink[i] = 0;
      const int level = record.b[kConsumableLevel[i]];
      // 255 hides the consumable's controls; its blink flag was cleared above, so it cannot keep
      // the timer alive.
      if (level == 255) {
        Show(339 + i, FALSE);
        Enable(335 + i, FALSE);
        Enable(351 + i, FALSE);
        continue;
      }
      blink[i] = state.Bar(i) < 2 ? 1 : 0;
      anyBlink = anyBlink || blink[i];
      consumableBars[i].SetValue(Min100(level), TRUE);
      Show(339 + i, TRUE);
      Enable(335 + i, TRUE);
      Enable(351 + i, TRUE);
    }
    Show(330, TRUE);
    // A running timer is left alone, so that a refresh does not disturb the rhythm of the
    // blinking.
    if (anyBlink && !blinkTimer) {
      blinkTimer = SetTimer(kBlinkTimer, 500) ? kBlinkTimer : 0;
    } else if (!anyBlink && blinkTimer) {
      KillTimer(kBlinkTimer);
      blinkTimer = 0;
      for (int id = 331; id <= 334; ++id) Show(id, TRUE);
    }
    struct {
      RemainGauge* gauge;
      int id, label, byte, redCode;
      bool shown;
    } gauges[] = {{&gauge364, 364, 363, 29, 2010, maxLight != 0}, {&gauge361, 361, 360, 10, 2012, true}};
    for (auto& g : gauges) {
      if (!g.shown) continue;
      if (record.b[g.byte] == 255) {
        Show(g.id, FALSE);
        Enable(g.label, FALSE);
        continue;
      }
      if (RemainElement* e = g.gauge->Element(0)) {
        e->SetForeColour(currentCode == g.redCode ? 0x0000FF : 0x00FF00);
        e->SetValue(Min100(record.b[g.byte]));
      }
      // The gauge paints from its prepared surface, so a new value or colour becomes visible
      // through Redraw, after both have been set.
      g.gauge->Redraw(TRUE);
      Show(g.id, TRUE);
      Enable(g.label, TRUE);
    }
    // The live branch returns here; the two branches above it go on to the lines below, which hide
    // both gauges.
    return;
  }
  Enable(363, FALSE);
  Show(364, FALSE);
  Enable(360, FALSE);
  Show(361, FALSE);
}

// Drops one character per round until the text measures less than limit. "ABCDE" becomes "ABCD..."
// and then "ABC...": from the second round n leaves out the three dots, and Truncate removes them
// with the character. If no character is left the result is "...", even when that is too wide.
void ShortenToWidth(CString& text, int limit, int (*measure)(HWND, const char*), HWND control) {
  bool dotted = false;
  while (text.GetLength() > 0 && measure(control, text) >= limit) {
    int n = text.GetLength() - (dotted ? 3 : 0);
    if (n <= 0) {
      text.Empty();
      return;
    }
    // The last character: two bytes after a lead byte of the code page.
    int last = 0;
    // The walk starts at the front because a trail byte can have the value of a lead byte, so the
    // last character cannot be told from the end. A lead byte in the last place counts as one
    // byte.
    for (int i = 0; i < n;) {
      last = i;
      i += IsDBCSLeadByte(static_cast<BYTE>(text.GetAt(i))) && i + 1 < n ? 2 : 1;
    }
    const int cut = n - last;
    text.Truncate(n - cut);
    text += "...";
    dotted = true;
    if (n - cut <= 0) return;
  }
}

CString StatusDialog::SourceLineText(int sizeCode, int mediaCode) {
  HWND control = GetDlgItem(307);
  RECT client{};
  ::GetClientRect(control, &client);
  const int limit = (client.right - client.left) / 2;
  CString size, media;
  LoadStr(static_cast<UINT>(PaperSizeStringOf(sizeCode)), size);
  ShortenToWidth(size, limit, &TextWidth, control);
  size += " /";
  LoadStr(static_cast<UINT>(MediaStringOf(mediaCode)), media);
  // Size and media get half of the control's width each; the media half also pays for the " /"
  // between them.
  ShortenToWidth(media, limit - TextWidth(control, " /"), &TextWidth, control);
  return size + media;
}

// Each step first shows all four, and every second step then hides those that UpdateDetails
// flagged. At 500 ms a step, a full cycle takes about a second.
void StatusDialog::BlinkStep() {
  for (int id = 331; id <= 334; ++id) Show(id, TRUE);
  if (blinkPhase) {
    blinkPhase = 0;
    return;
  }
  for (int i = 0; i < 4; ++i)
    if (blink[i]) Show(331 + i, FALSE);
  blinkPhase = 1;
}

}  // namespace monplug
