// Installs the sample printer (KOLVA KL-C560) into the current Windows root, for
// the tests and the main job: KLSampleInstallPrinter, KLSampleHostDriverDir.
#pragma once

#include <windows.h>

// The printer the installer makes when no other name is given.
#define KL_SAMPLE_PRINTER_NAME "KOLVA KL-C560"
#define KL_SAMPLE_DRIVER_NAME "KOLVA KL-C560"
// Windows folder of the installed driver files (the build's driver directory).
#define KL_SAMPLE_DRIVER_DIR "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2"
// The spooler-side hook library, named in the printer data value
// "SPLUserModePrinterDriver" (a file of the driver directory).
#define KL_SAMPLE_HOOK_LIBRARY "klcspoolhook.so"

struct KLSampleSetup {
  LPCSTR printerName = KL_SAMPLE_PRINTER_NAME;
  LPCSTR portName = nullptr;       // NULL: "FILE:"
  LPCSTR shareName = nullptr;
  // The printer's default devmode: this one, else (withModelDevmode) the first
  // 686 bytes of the model's resource 523 when it has them, else none.
  const DEVMODEW* devmode = nullptr;
  bool withModelDevmode = true;
};

// Makes the build's driver directory appear at KL_SAMPLE_DRIVER_DIR in the current
// root (a link to the host folder: the environment's KL_DRIVER_DIR, else the
// build's) and installs the printer with driver klcgdi.so, data file KLC560.DAT and
// printer interface klcprops.so from there, replacing a printer of that name, as
// AddPrinter does: the printer interface gets PRINTER_EVENT_INITIALIZE, sets the
// printer data value "SPLUserModePrinterDriver" to KL_SAMPLE_HOOK_LIBRARY and the
// default "KLDeviceProperty", writes fresh tag-data index files (through the tag-data
// extractor) and starts the status monitor's set-up and the update program. setup
// NULL takes the defaults. Returns 1, or 0 with the error of the step that failed.
BOOL KLSampleInstallPrinter(const KLSampleSetup* setup);

// The host folder of the driver files the installer links in: the environment's
// KL_DRIVER_DIR, else the build's driver directory.
const char* KLSampleHostDriverDir();
