# The generator of the barcode faces and of the journal recorder's barcode tables:
# both come from the bar patterns of barfonts.py. Debian's python3-fonttools serves
# the system interpreter, so /usr/bin/python3 comes first.
find_program(KL_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KL_PYTHON3 NAMES python3 REQUIRED)
set(KL_BARFONTS_SCRIPT ${CMAKE_SOURCE_DIR}/models/sample/barfonts/barfonts.py)
