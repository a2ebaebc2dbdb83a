// The spooler stand-in: printers described by files under the root, their printer
// data and the server's forms, and print jobs whose bytes land in files
// (OpenPrinter, GetPrinter, GetPrinterDriver, Get/SetPrinterData, EnumForms,
// Add/Set/Delete/GetForm, StartDocPrinter ... EndDocPrinter, EngWritePrinter,
// KLSpoolInstallPrinter and the write-fault hooks).
//
// Files under the root:
//   C:\WINNT\system32\spool\printers\<name>\printer.ini    name, port, driver, ...
//   C:\WINNT\system32\spool\printers\<name>\devmode.bin    the printer's DEVMODEW
//                                                         (dmSize + dmDriverExtra bytes)
//   C:\WINNT\system32\spool\printers\<name>\printerdata.bin typed printer data values
//   C:\WINNT\system32\spool\printers\<name>\<job>.SPL     spool file of job <job>
//   C:\WINNT\system32\spool\printers\<name>\<job>.SHD     what GetJob tells of job <job>
//                                                         (INI text: [Job] Document, Datatype,
//                                                         Status once SetJob set one)
//   C:\WINNT\system32\spool\forms.bin                     forms added to the server
//   C:\WINNT\system32\spool\jobid                         last job id handed out
//   C:\ports\<port>.out                                    the port's byte stream
// <name> is the printer name with every character other than letters, digits, '_',
// '-', '(', ')' and inner blanks written as %XX (UTF-8 bytes); <port> is the port
// name without its trailing ':' with anything but letters, digits, '.', '_' and '-'
// turned into '_' ("FILE:" -> C:\ports\FILE.out, "LPT1:" -> C:\ports\LPT1.out).
//
// printerdata.bin: u32 magic "KLPD", u32 value count, then per value u32 type,
// u32 name bytes (UTF-16LE with its terminator), u32 data bytes, the name, the data.
// forms.bin: u32 magic "KLFM", u32 form count, then per form u32 flags, i32 cx, cy,
// left, top, right, bottom (thousandths of a millimetre), u32 name bytes (UTF-16LE
// with its terminator), the name. All little-endian.
//
// Job output: WritePrinter appends the bytes at once to the job's target: the port
// file of the printer (jobs follow one another in it), or the file DOC_INFO names in
// pOutputFile (created anew; a name such as "LPT1:" names a port instead). Bytes
// already written stay there when the job is aborted, as they would on a port.
// EngWritePrinter appends each call's bytes as one chunk to the job's spool file:
//   header (16 bytes): u32 magic "KLSF", u16 version 1, u16 header size 16,
//                      u32 job id, u32 0
//   chunk:             u32 tag, u32 length, length bytes
// Tags: KL_SPOOL_CHUNK_DATA carries printer data; KL_SPOOL_CHUNK_PAGE_START and
// KL_SPOOL_CHUNK_PAGE_END (written by StartPagePrinter and EndPagePrinter) carry
// the u32 page number (1, 2, ...; an end carries the number of the page last
// started); KL_SPOOL_CHUNK_DOC_END (empty) is the last chunk of a job that
// EndDocPrinter ended: a file without it is a job cut short or never finished
// (AbortPrinter writes none); other tags are reserved. One EngWritePrinter call is
// one chunk, so a reader sees the writer's buffer boundaries;
// KLSpoolFileOpen/KLSpoolFileReadChunk read the file back.
#pragma once

#include "klwin/devmode.h"
#include "klwin/registry.h"
#include "klwin/types.h"

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef ERROR_PRINT_CANCELLED
#define ERROR_PRINT_CANCELLED 63L
#endif
#ifndef ERROR_INVALID_DATATYPE
#define ERROR_INVALID_DATATYPE 1804L
#endif
#ifndef ERROR_INVALID_PRINTER_STATE
#define ERROR_INVALID_PRINTER_STATE 1906L
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3004L
#endif

#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu
#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u
#define SERVER_ALL_ACCESS 0x000F0003u

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u

#define FORM_USER 0x00000000u
#define FORM_BUILTIN 0x00000001u
#define FORM_PRINTER 0x00000002u

#define DI_CHANNEL 1u  // DOC_INFO_2 dwMode

typedef struct _PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  LPDEVMODEA pDevMode;
  DWORD DesiredAccess;
} PRINTER_DEFAULTSA, *PPRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;
typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  DWORD DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;
static_assert(sizeof(PRINTER_DEFAULTSA) == 12 && sizeof(PRINTER_DEFAULTSW) == 12);

typedef struct _PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  LPDEVMODEA pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2A, *PPRINTER_INFO_2A, *LPPRINTER_INFO_2A;
typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;
static_assert(sizeof(PRINTER_INFO_2A) == 84 && sizeof(PRINTER_INFO_2W) == 84);
static_assert(offsetof(PRINTER_INFO_2W, pDevMode) == 28 && offsetof(PRINTER_INFO_2W, Attributes) == 52);

typedef struct _DRIVER_INFO_2A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
} DRIVER_INFO_2A, *PDRIVER_INFO_2A, *LPDRIVER_INFO_2A;
typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;
static_assert(sizeof(DRIVER_INFO_2A) == 24 && sizeof(DRIVER_INFO_2W) == 24);

// Sizes in thousandths of a millimetre.
typedef struct _FORM_INFO_1A {
  DWORD Flags;
  LPSTR pName;
  SIZEL Size;
  RECTL ImageableArea;
} FORM_INFO_1A, *PFORM_INFO_1A, *LPFORM_INFO_1A;
typedef struct _FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  SIZEL Size;
  RECTL ImageableArea;
} FORM_INFO_1W, *PFORM_INFO_1W, *LPFORM_INFO_1W;
static_assert(sizeof(FORM_INFO_1A) == 32 && sizeof(FORM_INFO_1W) == 32);
static_assert(offsetof(FORM_INFO_1W, Size) == 8 && offsetof(FORM_INFO_1W, ImageableArea) == 16);

typedef struct _DOC_INFO_1A {
  LPSTR pDocName;
  LPSTR pOutputFile;
  LPSTR pDatatype;
} DOC_INFO_1A, *PDOC_INFO_1A, *LPDOC_INFO_1A;
typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;
typedef struct _DOC_INFO_2A {
  LPSTR pDocName;
  LPSTR pOutputFile;
  LPSTR pDatatype;
  DWORD dwMode;
  DWORD JobId;
} DOC_INFO_2A, *PDOC_INFO_2A, *LPDOC_INFO_2A;
typedef struct _DOC_INFO_2W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
  DWORD dwMode;
  DWORD JobId;
} DOC_INFO_2W, *PDOC_INFO_2W, *LPDOC_INFO_2W;
static_assert(sizeof(DOC_INFO_1A) == 12 && sizeof(DOC_INFO_1W) == 12);
static_assert(sizeof(DOC_INFO_2A) == 20 && sizeof(DOC_INFO_2W) == 20);

// Opens a printer by name (without regard to case), or the print server when
// pPrinterName is NULL (for the forms). pDefault may give the datatype the
// handle's jobs default to; its devmode and access are not kept (jobs here carry
// no devmode and every handle may do everything). FALSE with
// ERROR_INVALID_PRINTER_NAME for an unknown name.
KLAPI BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) noexcept;
KLAPI BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) noexcept;
// Closes the handle; a job still open on it is ended as by EndDocPrinter.
KLAPI BOOL ClosePrinter(HANDLE hPrinter) noexcept;

// Level 2 only (ERROR_INVALID_LEVEL otherwise). Every string and the devmode are
// placed in pPrinter after the structure. *pcbNeeded always receives the size
// needed; a smaller cbBuf gives FALSE with ERROR_INSUFFICIENT_BUFFER and leaves
// pPrinter untouched. ERROR_INVALID_DATA when the stored devmode is damaged.
KLAPI BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept;
KLAPI BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept;
// Level 2 (DRIVER_INFO_2), same size protocol. pEnvironment NULL or the printer's
// environment ("Windows NT x86"); another one gives ERROR_UNKNOWN_PRINTER_DRIVER.
KLAPI BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                             LPDWORD pcbNeeded) noexcept;
KLAPI BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                             LPDWORD pcbNeeded) noexcept;

// Printer data values, kept in the printer's files (every process sees them). Value
// names match without regard to case. Result: ERROR_SUCCESS; ERROR_FILE_NOT_FOUND
// for a missing value; ERROR_MORE_DATA when nSize is smaller than the value
// (*pcbNeeded gives its size, pData is untouched); ERROR_INVALID_HANDLE;
// ERROR_INVALID_DATA when the file is damaged. The ANSI forms convert string values
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) through the ANSI code page.
KLAPI DWORD GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                            LPDWORD pcbNeeded) noexcept;
KLAPI DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                            LPDWORD pcbNeeded) noexcept;
KLAPI DWORD SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) noexcept;
KLAPI DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) noexcept;
KLAPI DWORD DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) noexcept;

// The server's forms (a printer handle or the server handle): the built-in forms in
// the order of their DMPAPER numbers (form i + 1 is dmPaperSize i + 1) with
// FORM_BUILTIN, then the added ones in the order they were added. Level 1; size
// protocol as GetPrinter, *pcReturned the number of forms.
KLAPI BOOL EnumFormsA(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) noexcept;
KLAPI BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) noexcept;
// Adds a form (Flags FORM_USER or FORM_PRINTER; the value 1 is taken as
// FORM_PRINTER, an added form is never built-in). ERROR_FILE_EXISTS when a form of
// that name exists, ERROR_INVALID_FORM_SIZE for an empty size or an imageable area
// outside it, ERROR_INVALID_PARAMETER for a missing name or other flags.
KLAPI BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) noexcept;
// Replaces an added form (its name may change). ERROR_INVALID_FORM_NAME for an
// unknown name, ERROR_INVALID_PARAMETER for a built-in form.
KLAPI BOOL SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm) noexcept;
// Deletes an added form; built-in forms cannot be deleted (ERROR_INVALID_PARAMETER).
KLAPI BOOL DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) noexcept;
KLAPI BOOL GetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                    LPDWORD pcbNeeded) noexcept;

typedef struct _JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;
static_assert(sizeof(JOB_INFO_1W) == 64 && offsetof(JOB_INFO_1W, pDatatype) == 20);
static_assert(offsetof(JOB_INFO_1W, Submitted) == 48);

// Level 1 only: a job of the printer started by StartDocPrinter, open or ended, as
// its shadow file tells it (document name, datatype; printer name; no machine or
// user). Size protocol as GetPrinter. ERROR_INVALID_PARAMETER for a job id the
// printer does not know.
KLAPI BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) noexcept;
// Level 1 and command 0 only: sets the job's Status (kept in its shadow file, 0 when
// none was set); the other fields of the JOB_INFO_1W are not read.
// ERROR_INVALID_PARAMETER for a job id the printer does not know or another command.
KLAPI BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) noexcept;
#define JOB_STATUS_ERROR 0x00000002

// Starts a job (DOC_INFO_1 at level 1, DOC_INFO_2 at level 2). The datatype comes
// from the DOC_INFO, else the handle's default, else the printer's ("RAW"); "RAW",
// "RAW [FF appended]", "RAW [FF auto]", "TEXT" and "NT EMF 1.00x" are known, any
// other gives ERROR_INVALID_DATATYPE. Result: the job id, 0 on failure
// (ERROR_INVALID_PRINTER_STATE when a job is already open on the handle); a start
// that fails leaves neither a spool file nor a shadow file.
KLAPI DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) noexcept;
KLAPI DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) noexcept;
// Page marks in the job's spool file (see the format above).
// ERROR_SPL_NO_STARTDOC without a job.
KLAPI BOOL StartPagePrinter(HANDLE hPrinter) noexcept;
KLAPI BOOL EndPagePrinter(HANDLE hPrinter) noexcept;
// Appends cbBuf bytes to the job's output; *pcWritten gets the bytes taken.
// ERROR_SPL_NO_STARTDOC without a job.
KLAPI BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) noexcept;
KLAPI BOOL EndDocPrinter(HANDLE hPrinter) noexcept;
KLAPI BOOL AbortPrinter(HANDLE hPrinter) noexcept;
// The engine's write: appends the bytes as one chunk to the job's spool file;
// *pcWritten gets the bytes taken. ERROR_SPL_NO_STARTDOC without a job.
KLAPI BOOL EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cjBuf, LPDWORD pcWritten) noexcept;

#define KL_SPOOL_CHUNK_DATA 1u
#define KL_SPOOL_CHUNK_PAGE_START 2u
#define KL_SPOOL_CHUNK_PAGE_END 3u
#define KL_SPOOL_CHUNK_DOC_END 4u
#define KL_SPOOL_FILE_MAGIC 0x46534C4Bu  // "KLSF"

// Reading a spool file back (the despooler, tests), one chunk at a time, so that no
// more than one chunk is held in memory. KLSpoolFileOpen opens the file (a Windows
// path) and checks its header: NULL with ERROR_FILE_NOT_FOUND
// (or the file error) or ERROR_INVALID_DATA (no "KLSF" magic, a version other
// than 1, a header size below 16 or beyond the file). *pJobId (may be NULL) gets
// the header's job id.
KLAPI HANDLE KLSpoolFileOpen(LPCSTR pSpoolFile, LPDWORD pJobId) noexcept;
typedef struct _KL_SPOOL_CHUNK {
  DWORD Tag;           // KL_SPOOL_CHUNK_*, or a reserved tag as found
  DWORD cbData;
  const BYTE* pData;   // inside the reader, valid until the next read or KLSpoolFileClose
  DWORD Offset;        // file offset of the chunk's header
  DWORD Page;          // the page number of a page mark, else 0
} KL_SPOOL_CHUNK;
// The next chunk. FALSE with ERROR_NO_MORE_ITEMS after the last one, or with
// ERROR_INVALID_DATA for a chunk whose length runs past the end of the file, a
// truncated chunk header, or a page mark whose length is not 4 (the reader stops
// there; chunks before it were given).
KLAPI BOOL KLSpoolFileReadChunk(HANDLE hSpool, KL_SPOOL_CHUNK* pChunk) noexcept;
// Starts again at the first chunk.
KLAPI BOOL KLSpoolFileRewind(HANDLE hSpool) noexcept;
KLAPI BOOL KLSpoolFileClose(HANDLE hSpool) noexcept;

// The despooler: plays the spool file of a job of the printer through the printer's
// spooler-side hook library, as the NT spooler does. The library is the file the
// printer data value "SPLUserModePrinterDriver" names, a plain file name looked up
// in the folder of the printer's graphics driver (a value with a folder part is
// refused). The hooks get a despool handle of the printer whose job has datatype
// "RAW" and writes to the printer's port: DrvSplStartDoc(handle, the spool file's
// job id); per page mark DrvSplStartPage / DrvSplEndPage; per data chunk
// DrvSplWritePrinter in a loop until the chunk is taken (a count above what was
// offered is taken as all of it; a success that takes nothing stops the job);
// DrvSplEndDoc, or DrvSplAbort at the first failure; DrvSplClose. A spool file
// that is damaged or ends before its document-end chunk is refused before any hook
// is called, so nothing of it reaches the port. DrvSplEndDoc returns nothing: a job
// the hooks put in its error state (JOB_STATUS_ERROR through SetJob) fails after it;
// that state is cleared before the run.
typedef struct _KL_DESPOOL_INFO {
  DWORD JobId;        // the spool file's job id
  DWORD Pages;        // page-start marks played
  DWORD Buffers;      // DrvSplWritePrinter calls
  DWORD FailedStep;   // KL_DESPOOL_FAILED_*, 0 when the job went through
} KL_DESPOOL_INFO;
#define KL_DESPOOL_FAILED_SETUP 1       // printer, library, spool file or output job
#define KL_DESPOOL_FAILED_START_DOC 2   // DrvSplStartDoc gave NULL
#define KL_DESPOOL_FAILED_WRITE 3       // DrvSplWritePrinter failed or took nothing
#define KL_DESPOOL_FAILED_START_PAGE 4
#define KL_DESPOOL_FAILED_END_PAGE 5
#define KL_DESPOOL_FAILED_SPOOL_FILE 6  // the spool file is damaged past its header or cut short
#define KL_DESPOOL_FAILED_END_DOC 7     // the hooks put the job in its error state
// TRUE when every hook succeeded. FALSE with the error: ERROR_INVALID_PRINTER_NAME,
// ERROR_FILE_NOT_FOUND (no hook library value, or no spool file), ERROR_INVALID_NAME
// (a value with a folder part), ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND (the
// library or one of its seven hooks), ERROR_INVALID_DATA (a damaged spool file),
// ERROR_INVALID_FUNCTION (a hook failed). pInfo may be NULL.
KLAPI BOOL KLSpoolDespool(LPCSTR pPrinterName, LPCSTR pSpoolFile, KL_DESPOOL_INFO* pInfo) noexcept;

// What KLSpoolInstallPrinter creates. Strings are ANSI; NULL means empty unless a
// default is given.
typedef struct _KL_PRINTER_SETUP {
  LPCSTR pPrinterName;     // required; no '\' or ','
  LPCSTR pDriverName;      // required
  LPCSTR pPortName;        // default "FILE:"
  LPCSTR pDriverPath;      // Windows path of the graphics driver
  LPCSTR pDataFile;        // Windows path of the printer data file
  LPCSTR pConfigFile;      // Windows path of the printer interface library
  LPCSTR pEnvironment;     // default "Windows NT x86"
  DWORD cVersion;          // driver version; 0 gives 2
  LPCSTR pShareName;
  LPCSTR pComment;
  LPCSTR pLocation;
  LPCSTR pSepFile;
  LPCSTR pPrintProcessor;  // default "WinPrint"
  LPCSTR pDatatype;        // default "RAW"
  LPCSTR pParameters;
  DWORD Attributes;        // 0 gives PRINTER_ATTRIBUTE_LOCAL
  DWORD Priority;          // 0 gives 1
  const DEVMODEW* pDevMode;  // NULL: none; dmSize + dmDriverExtra bytes are kept
  DWORD Flags;             // KL_SETUP_REPLACE
} KL_PRINTER_SETUP;

#define KL_SETUP_REPLACE 0x00000001u  // replace a printer of that name (its data goes)
// As AddPrinter: once the printer exists, its printer interface (pConfigFile) is told
// with DrvPrinterEvent(PRINTER_EVENT_INITIALIZE); when that fails (no library, no
// entry, or the event answers FALSE) the printer is removed again and the
// installation fails with the event's error.
#define KL_SETUP_INITIALIZE 0x00000002u

// Creates a printer's files. FALSE with ERROR_INVALID_PRINTER_NAME (bad name),
// ERROR_PRINTER_ALREADY_EXISTS (exists and no KL_SETUP_REPLACE),
// ERROR_INVALID_PARAMETER (no driver name, a devmode smaller than its fixed
// fields or a string with a line break) or a file error.
KLAPI BOOL KLSpoolInstallPrinter(const KL_PRINTER_SETUP* pSetup) noexcept;
// Removes a printer and everything it holds. Its printer interface, when it has one,
// is told first (PRINTER_EVENT_DELETE; the answer is not waited on).
KLAPI BOOL KLSpoolDeletePrinter(LPCSTR pPrinterName) noexcept;
// The printer interface: the calls that reach the printer's configuration file
// (DRIVER_INFO_2 pConfigFile), loaded for the call with LoadLibraryW and unloaded
// after it. Without the library or its entry they fail with ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND.
//
// DocumentProperties: fMode 0 answers the size of the printer's devmode; the input
// devmode is read only with DM_IN_BUFFER, the output written only with DM_OUT_BUFFER
// (by the printer interface). Without
// DM_PROMPT the entry DrvDocumentPropertySheets gets (NULL, DOCUMENTPROPERTYHEADER)
// and IDOK comes back when it succeeds. DM_PROMPT shows the document sheets through
// the common property-sheet UI library "compstui.dll" (CommonPropertySheetUIW):
// IDOK or IDCANCEL, or -1 with ERROR_NOT_SUPPORTED when that library is not there.
// -1 on failure. The ANSI form converts the devmodes both ways (names through the
// ANSI code page) and answers the size of the ANSI devmode.
KLAPI LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                               PDEVMODEW pDevModeInput, DWORD fMode) noexcept;
KLAPI LONG DocumentPropertiesA(HWND hWnd, HANDLE hPrinter, LPSTR pDeviceName, PDEVMODEA pDevModeOutput,
                               PDEVMODEA pDevModeInput, DWORD fMode) noexcept;
// Opens the printer pDevice and asks DrvDeviceCapabilities (DC_* indices of
// klwin/winddiui.h) with a copy of pDevMode; pPort is not read. The driver's
// answer, -1 on failure. The ANSI form gives the names of DC_PAPERNAMES (64
// characters a slot), DC_BINNAMES (24) and DC_FILEDEPENDENCIES (64) in ANSI in slots
// of as many bytes.
KLAPI int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                              const DEVMODEW* pDevMode) noexcept;
KLAPI int DeviceCapabilitiesA(LPCSTR pDevice, LPCSTR pPort, WORD fwCapability, LPSTR pOutput,
                              const DEVMODEA* pDevMode) noexcept;
// The spooler's devmode conversion for a printer: DrvConvertDevMode of its printer
// interface with the printer's name and the caller's arguments (CDM_* modes).
KLAPI BOOL KLSpoolConvertDevMode(LPCWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                 DWORD fMode) noexcept;
// A connection to a printer. Every printer here is this machine's own: the name must
// be one of this spooler's printers, whose interface is told with
// DrvPrinterEvent(PRINTER_EVENT_ADD_CONNECTION); TRUE when it answered TRUE.
KLAPI BOOL AddPrinterConnectionW(LPWSTR pName) noexcept;
KLAPI BOOL AddPrinterConnectionA(LPSTR pName) noexcept;
// What the spooler does when a printer's driver is upgraded: DrvUpgradePrinter(1,
// DRIVER_UPGRADE_INFO_1 {the printer's name, the driver's folder}) of its interface.
KLAPI BOOL KLSpoolUpgradePrinter(LPCSTR pPrinterName) noexcept;

// The Windows path of a port's output file (C:\ports\<port>.out).
KLAPI BOOL KLSpoolGetPortFile(LPCSTR pPortName, LPSTR pPath, DWORD cch) noexcept;
// The Windows path of the spool file of the handle's current job, or of its last
// job once ended.
KLAPI BOOL KLSpoolGetSpoolFile(HANDLE hPrinter, LPSTR pPath, DWORD cch) noexcept;

// Test hooks: make writes of a printer fail or take less. They act on WritePrinter
// and EngWritePrinter of every handle of the printer in this process (the handle
// form on one handle only, before the printer's setting).
//   KL_WRITEFAULT_NONE    back to normal
//   KL_WRITEFAULT_FAIL    after n more writes that succeed, every write fails
//                         (FALSE, *pcWritten 0, ERROR_WRITE_FAULT)
//   KL_WRITEFAULT_PARTIAL every write takes at most n bytes (n >= 1)
//   KL_WRITEFAULT_ZERO    after n more writes that succeed, every write takes
//                         nothing (TRUE, *pcWritten 0)
#define KL_WRITEFAULT_NONE 0u
#define KL_WRITEFAULT_FAIL 1u
#define KL_WRITEFAULT_PARTIAL 2u
#define KL_WRITEFAULT_ZERO 3u
KLAPI BOOL KLTestSetPrinterWriteFault(LPCSTR pPrinterName, DWORD mode, DWORD n) noexcept;
KLAPI BOOL KLTestSetPrinterHandleWriteFault(HANDLE hPrinter, DWORD mode, DWORD n) noexcept;
// Test hook: while set, SetPrinterData of that value of the printer fails in this
// process (ERROR_WRITE_FAULT, the value as it was).
KLAPI BOOL KLTestSetPrinterDataFault(LPCSTR pPrinterName, LPCWSTR pValueName, BOOL fail) noexcept;
// Test hook: spool files of this process hold at most cbMax bytes (0: the 4 GB - 1
// a spool file's 32-bit offsets reach); a chunk that would take one further is
// refused with ERROR_DISK_FULL, as every chunk past the format's limit is, and a
// limit below the file's 16-byte header fails StartDocPrinter so.
KLAPI void KLTestSetSpoolFileLimit(DWORD cbMax) noexcept;
