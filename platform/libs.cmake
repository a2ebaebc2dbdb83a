# Libraries of the platform layer's areas. FreeType renders the glyphs of the
# engine's TrueType fonts (the i386 library of the 32-bit build); only the engine
# area and its tests use it.
find_package(Freetype REQUIRED)
