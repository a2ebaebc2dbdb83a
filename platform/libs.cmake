# Libraries of the platform layer's areas. FreeType renders the glyphs of the
# engine's TrueType fonts (the i386 library of the 32-bit build); only the engine
# area and its tests use it.
find_package(Freetype REQUIRED)
# libpng writes the pictures of the user interface's windows (the ui area).
find_package(PNG REQUIRED)
# libxcb (with its MIT-SHM extension) shows the windows on an X display.
find_library(KL_XCB_LIBRARY xcb REQUIRED)
find_library(KL_XCB_SHM_LIBRARY xcb-shm REQUIRED)
