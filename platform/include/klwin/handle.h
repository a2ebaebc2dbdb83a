// Closing kernel-object handles of every kind (files, mappings, find handles,
// processes, printers share one table).
#pragma once

#include "klwin/types.h"

// Closes any handle of the table; FALSE with ERROR_INVALID_HANDLE otherwise.
KLAPI BOOL CloseHandle(HANDLE hObject) noexcept;
