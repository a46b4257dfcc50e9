qb_test(pixel_test pixel_test.cpp LIBS PkgConfig::SDL)
target_include_directories(pixel_test PRIVATE ${PROJECT_SOURCE_DIR}/src)

add_library(qbfixtures STATIC fixtures.cpp)
target_link_libraries(qbfixtures PUBLIC qbshow qbpng)
target_include_directories(qbfixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

qb_test(tunnel_test tunnel_test.cpp LIBS qbfixtures)
qb_test(overlay_test overlay_test.cpp LIBS qbfixtures)
qb_test(loop_test loop_test.cpp LIBS qbfixtures)

# The real binary, with a preloaded spy that counts presented frames.
add_library(present_spy SHARED present_spy.c)
target_link_libraries(present_spy PRIVATE PkgConfig::SDL ${CMAKE_DL_LIBS})
add_library(qbrunshow STATIC run_show.cpp)
target_link_libraries(qbrunshow PUBLIC qbfixtures)
target_compile_definitions(qbrunshow PRIVATE QB_SHOW_BIN="$<TARGET_FILE:quellbrook>"
                           QB_SPY_LIB="$<TARGET_FILE:present_spy>")
add_dependencies(qbrunshow quellbrook present_spy)
qb_test(show_run_test show_run_test.cpp LIBS qbrunshow)
