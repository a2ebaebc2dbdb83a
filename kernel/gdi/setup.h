// Device setup and the document hooks: the functions of setup*.cpp and docs*.cpp
// that driver.h does not declare (the driver's
// own; the tests call them directly).
#pragma once

#include "kl/devfont.h"
#include "kl/jobsettings.h"
#include "driver.h"

// Paper sources that are never mapped to a tray: auto select, and the two the
// device setup keeps as they are.
#define KLSRC_AUTO 263
#define KLSRC_264 264
#define KLSRC_MANUAL 266

// Source of the page: dmDefaultSource when its tray holds wOutputForm, else the
// first tray that holds it, else the first tray that holds any form, else
// dmDefaultSource. The trays are the first wSourceCount entries (at most 10).
WORD KLChangeSource(const KLDeviceProperty* pProperty, const PrivateDevmode* pdm, WORD wOutputForm,
                    const LogPrinter* pLogPrinter);

// The three steps of KLValidateProperty; each repairs pProperty in place against
// the model (a KLGetResource block: its tables are read within its size).
void KLValidateOPSList(const LogPrinter* pLogPrinter, KLDeviceProperty* pProperty);
void KLValidateOptionSlot(const LogPrinter* pLogPrinter, KLDeviceProperty* pProperty);
void KLValidateMemory(const LogPrinter* pLogPrinter, KLDeviceProperty* pProperty);

// Writes a StartDocRecord / ResetPDEVRecord (848 bytes) carrying the PDEV's
// JobSettings and flushes the channel: the result of the flush, 0 when a write
// failed or the block cannot be allocated (nothing is written then).
[[nodiscard]] DWORD SendStartDocRecord(PDEV* pdev);
[[nodiscard]] DWORD SendResetPDEVRecord(PDEV* pdev);
// Fills the JobSettings of the PDEV as it stands (zero-filled first); szDocName
// only for a StartDocRecord (withDocName non-zero).
void KLFillJobSettings(const PDEV* pdev, JobSettings* pjs, BOOL withDocName);
