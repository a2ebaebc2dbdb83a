// The entries of the outside bidirectional library KBAPI as its two users bind them
// by name (the printer interface's printer query and the status-monitor plug-in).
#pragma once

typedef int (*KBInitializeFn)(void);
typedef int (*KBReleaseFn)(void);
typedef int (*KBGetDeviceIDFn)(int kind, const char* name, char* buffer, int* size);
typedef int (*KBGetAvailableChannelFn)(int kind, const char* name, void* buffer, int* size);
typedef int (*KBOpenChannelFn)(int kind, const char* name, int type);
typedef int (*KBCloseChannelFn)(int handle);
typedef int (*KBSetOptionFn)(int handle, int option, void* value);
typedef int (*KBReceiveCancelFn)(int handle);
typedef int (*KBGetStatusFn)(int handle, void* buffer, int* size);
typedef int (*KBReceiveFn)(int handle, void* buffer, int* size, int reserved);
typedef int (*KBSendFn)(int handle, const void* bytes, int length);
