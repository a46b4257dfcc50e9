# The web edition's native tests: its blits held to SDL on every value. The
# page itself is tested in a browser by make test-web.
qb_test(web_blend_test web/blend_test.cpp LIBS qbwebblend PkgConfig::SDL)

# The native screens and tables that make test-web holds the page's to.
if(TARGET PkgConfig::FFMPEG)
  add_executable(web-native-screens web/native_screens.cpp)
  target_link_libraries(web-native-screens PRIVATE qbshow PkgConfig::FFMPEG)
  set_target_properties(web-native-screens PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
