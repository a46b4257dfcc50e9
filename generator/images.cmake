# quellbrook-assets: writes the show's module and images into a directory.
add_executable(quellbrook-assets
  generate_assets.cpp
  images.cpp
  heightmap.cpp
  textures.cpp
  tunnel_map.cpp
  texts.cpp
  pictures.cpp
  logo.cpp
  lettering.cpp
  noise.cpp
  portable_math.cpp)
target_link_libraries(quellbrook-assets PRIVATE qbpng qbmusic qbcli PkgConfig::FREETYPE)
set_target_properties(quellbrook-assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
list(JOIN QB_SHOW_FILES " " show_files)
target_compile_definitions(quellbrook-assets PRIVATE QB_VERSION="${PROJECT_VERSION}" QB_SHOW_FILES="${show_files}")
