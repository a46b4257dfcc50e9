# The capture tool, run as a program; what it writes is decoded back with
# libavformat and held to the show's own screens and the module's samples.
if(TARGET quellbrook-capture)
  add_library(qbmediaread STATIC media_read.cpp)
  target_link_libraries(qbmediaread PUBLIC PkgConfig::FFMPEG)
  qb_test(capture_test capture_test.cpp LIBS qbrunshow qbscreens qbmediaread PkgConfig::OPENMPT)
  target_compile_definitions(capture_test PRIVATE QB_CAPTURE_BIN="$<TARGET_FILE:quellbrook-capture>"
                             QB_VERSION="${PROJECT_VERSION}")
  add_dependencies(capture_test quellbrook-capture)
  if(TARGET quellbrook-assets)
    target_compile_definitions(capture_test PRIVATE QB_ASSETS_BIN="$<TARGET_FILE:quellbrook-assets>")
    add_dependencies(capture_test quellbrook-assets)
  endif()
  # FFmpeg here cannot read animated WebP back; libwebp's own decoder can.
  pkg_check_modules(WEBPDEMUX QUIET IMPORTED_TARGET libwebpdemux)
  if(WEBPDEMUX_FOUND)
    target_link_libraries(capture_test PRIVATE PkgConfig::WEBPDEMUX)
    target_compile_definitions(capture_test PRIVATE QB_WEBP_DEMUX)
  endif()
  # The whole show is cut to its first frames under the sanitizers.
  if(QB_SANITIZE)
    target_compile_definitions(capture_test PRIVATE QB_SANITIZED)
  endif()
endif()
