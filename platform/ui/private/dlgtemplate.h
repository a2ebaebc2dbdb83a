// The dialog template reader: DLGTEMPLATE and DLGTEMPLATEEX with their items, every
// length, string and alignment checked against the template's size.
#pragma once

#include <string>
#include <vector>

#include "klwin/types.h"

namespace kl::ui {

// A name or an ordinal of a template (menu, class, title, item class and title).
struct NameOrId {
  bool isId = false;
  WORD id = 0;
  std::u16string name;
};

struct DlgItem {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  NameOrId cls, title;
  // The creation data: its size word followed by its bytes (empty when none).
  std::vector<BYTE> data;
};

struct DlgTemplate {
  bool ex = false;
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrId menu, cls;
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<DlgItem> items;
};

// Reads a template of size bytes; false when it does not hold together.
bool ParseDialogTemplate(const BYTE* data, size_t size, DlgTemplate* out);

// The system class an item's ordinal names (0x80 Button ... 0x85 ComboBox), or NULL.
const char16_t* ClassOfOrdinal(WORD ordinal);

}  // namespace kl::ui
