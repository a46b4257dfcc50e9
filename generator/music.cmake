# The show's music: instruments synthesised, the song composed, the module
# file written. Exposes module.h.
add_library(qbmusic STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/synth.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/compose.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mod_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/module.cpp)
target_include_directories(qbmusic PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
