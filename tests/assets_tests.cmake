# The asset generator, run as a program into temporary directories; its own
# arithmetic and noise, linked in directly.
if(TARGET quellbrook-assets)
  qb_test(assets_test assets_test.cpp LIBS PkgConfig::SDL PkgConfig::SDL_IMAGE)
  target_compile_definitions(assets_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}"
                             QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QB_VERSION="${PROJECT_VERSION}")
  add_dependencies(assets_test quellbrook-assets)

  qb_test(asset_math_test asset_math_test.cpp
          ${PROJECT_SOURCE_DIR}/generator/portable_math.cpp ${PROJECT_SOURCE_DIR}/generator/noise.cpp)
  target_include_directories(asset_math_test PRIVATE ${PROJECT_SOURCE_DIR}/generator)
endif()
