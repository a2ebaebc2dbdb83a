# Libraries of the platform layer's areas: FreeType renders the glyphs of the
# engine's TrueType fonts (the i386 library of the 32-bit build). The layer's test
# program also uses it, to render the same glyphs on its own; that target is made
# after this file is read, so its link is added when the folder is done.
find_package(Freetype REQUIRED)
target_link_libraries(klplatform PRIVATE Freetype::Freetype)

function(kl_platform_test_freetype)
  if(TARGET platform_test)
    target_link_libraries(platform_test PRIVATE Freetype::Freetype)
  endif()
endfunction()
cmake_language(DEFER CALL kl_platform_test_freetype)
