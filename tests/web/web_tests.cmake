# The web edition's native tests: its blits held to SDL on every value. The
# page itself is tested in a browser by make test-web.
qb_test(web_blend_test web/blend_test.cpp LIBS qbwebblend PkgConfig::SDL)

# The native screens and tables that make test-web holds the page's to.
if(TARGET PkgConfig::FFMPEG)
  add_executable(web-native-reference web/native_reference.cpp)
  target_link_libraries(web-native-reference PRIVATE qbscreens PkgConfig::OPENMPT PkgConfig::FFMPEG)
  set_target_properties(web-native-reference PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The packer as a program, on asset folders the test writes; under the
# emulator of a cross build as the other programs are run.
qb_program(QB_PACK_PROGRAM quellbrook-pack)
qb_test(web_pack_test web/pack_test.cpp LIBS qbfixtures qbrunshow qbwebblend PkgConfig::SDL_IMAGE)
target_compile_definitions(web_pack_test PRIVATE QB_PACK_BIN="${QB_PACK_PROGRAM}")
add_dependencies(web_pack_test quellbrook-pack)
