qb_test(pixel_test pixel_test.cpp LIBS PkgConfig::SDL)
target_include_directories(pixel_test PRIVATE ${PROJECT_SOURCE_DIR}/src)

add_library(qbfixtures STATIC fixtures.cpp)
target_link_libraries(qbfixtures PUBLIC qbshow qbpng)
target_include_directories(qbfixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

qb_test(tunnel_test tunnel_test.cpp LIBS qbfixtures)
qb_test(overlay_test overlay_test.cpp LIBS qbfixtures)
