// The application object: made on first use (the plug-in's load), with the trace
// switch read once.
#include "app.h"

#include "profile.h"
#include "regstate.h"

namespace monplug {

StatusPluginApp::StatusPluginApp() {
  Registry pwt(HKEY_LOCAL_MACHINE, kPwtKey, FALSE, 0);
  if (pwt.IsOpen()) TraceEnabled = pwt.ReadDword("log", 0) != 0;
}

BOOL StatusPluginApp::InitInstance() {
  ResString text;
  int value = 0;
  if (text.Load(1340)) value = DecimalOf(text.Text());
  PollInterval = value < 2 || value > 60 ? 10 : value;
  return CWinApp::InitInstance();
}

StatusPluginApp& App() {
  static StatusPluginApp app;
  return app;
}

BOOL SetDriverKeyPath(const char* driverName) {
  return JoinText(App().DriverKeyPath, kPathSize, "software\\KOLVA\\PWT3\\Driver\\", driverName);
}

}  // namespace monplug
