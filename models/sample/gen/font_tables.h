// The sample model's device fonts as readable tables and the writers of their
// resource records (font_tables.cpp): font lists (516), font metrics (517), the
// code table of the double-byte fonts (518), prebuilt IFIMETRICS (519) and the
// glyph sets by code page (520).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klsample {

// Writes every font record into dir (ending with a separator) and the resource
// script lines naming them into dir + "fonts.rc". False when a file cannot be
// written; a table the records cannot hold stops the generator with a message.
bool WriteFontRecords(const std::string& dir, uint16_t baseResY);

// The device-font facts other parts of the generator and the tests rely on.
#define KLSAMPLE_FONT_DESIGN_EM 1000      // design units per em (517 +24, IFIMETRICS)
#define KLSAMPLE_DBCS_CHARSET_CODE 20     // driver information +12 of a double-byte font

}  // namespace klsample
