// The plug-in's one application object and its global state: the status code last
// reported, the trace switch, the status window's poll period, the driver key of
// the printer, the chosen language section, the last CROS value and the resource
// module strings are loaded from.
#pragma once

#include <windows.h>

#include "klmfc.h"

namespace monplug {

constexpr int kPathSize = 260;

class StatusPluginApp : public CWinApp {
 public:
  StatusPluginApp();
  // At load: the poll period from string 1340 of the current resource module.
  BOOL InitInstance() override;

  int LastStatusCode = -1;
  int TraceEnabled = 0;
  int PollInterval = 10;
  char DriverKeyPath[kPathSize] = {};
  char LanguageSection[kPathSize] = {};
  int CrosMode = 0;
  HINSTANCE ResourceModule = nullptr;  // the module strings are loaded from
  HINSTANCE Module = nullptr;          // the plug-in itself
};

StatusPluginApp& App();

// DriverKeyPath = "software\KOLVA\PWT3\Driver\" + the driver name; FALSE (and the
// path left empty) when it does not fit.
BOOL SetDriverKeyPath(const char* driverName);

}  // namespace monplug
