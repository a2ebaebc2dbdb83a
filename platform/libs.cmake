# Libraries of the platform layer's areas: FreeType renders the glyphs of the
# engine's TrueType fonts (the i386 library of the 32-bit build).
find_package(Freetype REQUIRED)
target_link_libraries(klplatform PRIVATE Freetype::Freetype)
