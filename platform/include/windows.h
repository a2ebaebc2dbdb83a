// Umbrella header of the platform layer: the Windows services the system is written
// against, declared by this project (one header per area under klwin/).
#pragma once

#include "klwin/types.h"
#include "klwin/memory.h"
#include "klwin/platform.h"
#include "klwin/handle.h"
#include "klwin/exports.h"
#include "klwin/gdi.h"
#include "klwin/user.h"
#include "klwin/window.h"
#include "klwin/dialog.h"
#include "klwin/controls.h"
#include "klwin/uiinput.h"
#include "klwin/commctrl.h"
#include "klwin/prsht.h"
#include "klwin/compstui.h"
#include "klwin/winhelp.h"
#if __has_include("klwin/file.h")
#include "klwin/file.h"
#endif
#if __has_include("klwin/mapping.h")
#include "klwin/mapping.h"
#endif
#if __has_include("klwin/process.h")
#include "klwin/process.h"
#endif
#if __has_include("klwin/registry.h")
#include "klwin/registry.h"
#endif
#if __has_include("klwin/module.h")
#include "klwin/module.h"
#endif
#if __has_include("klwin/resource.h")
#include "klwin/resource.h"
#endif
#if __has_include("klwin/profile.h")
#include "klwin/profile.h"
#endif
#if __has_include("klwin/codepage.h")
#include "klwin/codepage.h"
#endif
#if __has_include("klwin/lstr.h")
#include "klwin/lstr.h"
#endif
#if __has_include("klwin/devmode.h")
#include "klwin/devmode.h"
#endif
#if __has_include("klwin/spool.h")
#include "klwin/spool.h"
#endif
#if __has_include("klwin/thunk.h")
#include "klwin/thunk.h"
#endif
#if __has_include("klwin/commdlg.h")
#include "klwin/commdlg.h"
#endif
#if __has_include("klwin/winddiui.h")
#include "klwin/winddiui.h"
#endif
#if __has_include("klwin/winddi.h")
#include "klwin/winddi.h"
#endif
