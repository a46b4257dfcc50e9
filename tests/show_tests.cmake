qb_test(pixel_test pixel_test.cpp LIBS PkgConfig::SDL)
target_include_directories(pixel_test PRIVATE ${PROJECT_SOURCE_DIR}/src)

add_library(qbfixtures STATIC fixtures.cpp)
target_link_libraries(qbfixtures PUBLIC qbshow qbpng)
target_include_directories(qbfixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

qb_test(tunnel_test tunnel_test.cpp LIBS qbfixtures)
qb_test(overlay_test overlay_test.cpp LIBS qbfixtures)
qb_test(loop_test loop_test.cpp LIBS qbfixtures)
qb_test(startup_test startup_test.cpp LIBS qbfixtures PkgConfig::SDL_IMAGE)

# The real binary, with a preloaded spy that counts presented frames. It
# takes SDL's types but links no SDL, and no sanitizer runtime either: a
# launcher's shell and tools run with it preloaded before the show does.
add_library(present_spy SHARED present_spy.c)
target_include_directories(present_spy PRIVATE ${SDL_INCLUDE_DIRS})
target_compile_options(present_spy PRIVATE ${SDL_CFLAGS_OTHER})
target_link_libraries(present_spy PRIVATE ${CMAKE_DL_LIBS})
if(QB_SANITIZE)
  target_compile_options(present_spy PRIVATE -fno-sanitize=all)
  target_link_options(present_spy PRIVATE -fno-sanitize=all)
endif()
add_library(qbrunshow STATIC run_show.cpp)
target_link_libraries(qbrunshow PUBLIC qbfixtures PRIVATE GTest::gtest)
if(TARGET quellbrook-assets)
  target_compile_definitions(qbrunshow PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}")
  add_dependencies(qbrunshow quellbrook-assets)
endif()
target_compile_definitions(qbrunshow PRIVATE QB_SHOW_BIN="${QB_SHOW_PROGRAM}"
                           QB_SPY_LIB="$<TARGET_FILE:present_spy>")
add_dependencies(qbrunshow quellbrook present_spy)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  target_compile_definitions(qbrunshow PRIVATE QB_EMULATED QB_EMULATOR="${CMAKE_CROSSCOMPILING_EMULATOR}"
                             QB_SHOW_TARGET="$<TARGET_FILE:quellbrook>")
endif()
qb_test(show_run_test show_run_test.cpp LIBS qbrunshow)
if(TARGET quellbrook-assets)
  target_compile_definitions(show_run_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}")
  add_dependencies(show_run_test quellbrook-assets)
endif()

# A real window under Xvfb, on the generated assets.
if(TARGET quellbrook-assets)
  add_library(qbxwd STATIC xwd.cpp x_server.cpp)
  target_link_libraries(qbxwd PUBLIC qbpng)
  qb_test(window_test window_test.cpp LIBS qbrunshow qbxwd)
  target_compile_definitions(window_test PRIVATE QB_SHOW_BIN="${QB_SHOW_PROGRAM}"
                             QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}"
                             QB_SPY_LIB="$<TARGET_FILE:present_spy>")
  add_dependencies(window_test quellbrook quellbrook-assets present_spy)
endif()

# The effects written the plain way: the reference the show's own must match.
add_library(qbliteral STATIC literal_effects.cpp)
target_link_libraries(qbliteral PUBLIC qbfixtures)
# Against the plain way, on the generated assets when the generator is built.
qb_test(equivalence_test equivalence_test.cpp LIBS qbliteral)
if(TARGET quellbrook-assets)
  target_compile_definitions(equivalence_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}")
  add_dependencies(equivalence_test quellbrook-assets)
endif()

# The paced player: its pacing on a clock of the tests' own, its screens
# against the show's, one whole run in a real window with the disk driver's
# sound, and the show's own start-up tables run against it.
qb_test(pace_test pace_test.cpp LIBS qbpace)
add_library(qbfillreference STATIC fill_reference.cpp)
qb_test(sharp_fill_test sharp_fill_test.cpp LIBS qbfill qbfillreference)
qb_program(QB_PACED_PROGRAM quellbrook-paced)
if(TARGET quellbrook-assets)
  qb_test(paced_test paced_test.cpp LIBS qbpace qbrunshow qbxwd)
  target_compile_definitions(paced_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}"
                             QB_PACED_BIN="${QB_PACED_PROGRAM}"
                             QB_SPY_LIB="$<TARGET_FILE:present_spy>")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(paced_test PRIVATE QB_EMULATED)
  endif()
  # The whole run is cut to its first 20 s under the sanitizers.
  if(QB_SANITIZE)
    target_compile_definitions(paced_test PRIVATE QB_SANITIZED)
  endif()
  add_dependencies(paced_test quellbrook-paced quellbrook-assets present_spy)
  qb_test(paced_fill_test paced_fill_test.cpp LIBS qbfill qbfillreference qbscreens qbrunshow qbxwd)
  target_compile_definitions(paced_fill_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}"
                             QB_PACED_BIN="${QB_PACED_PROGRAM}"
                             QB_SPY_LIB="$<TARGET_FILE:present_spy>")
  add_dependencies(paced_fill_test quellbrook-paced quellbrook-assets present_spy)
endif()
# Its keys and mouse, sent to its real window through Xlib.
pkg_check_modules(QB_TEST_X11 IMPORTED_TARGET x11)
if(TARGET quellbrook-assets AND TARGET PkgConfig::QB_TEST_X11)
  qb_test(paced_controls_test paced_controls_test.cpp LIBS qbscreens qbrunshow qbxwd PkgConfig::QB_TEST_X11)
  target_compile_definitions(paced_controls_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}"
                             QB_PACED_BIN="${QB_PACED_PROGRAM}" QB_SHOW_BIN="${QB_SHOW_PROGRAM}"
                             QB_SPY_LIB="$<TARGET_FILE:present_spy>")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(paced_controls_test PRIVATE QB_EMULATED)
  endif()
  add_dependencies(paced_controls_test quellbrook-paced quellbrook quellbrook-assets present_spy)
endif()
# The player speaks in its own name, the launcher's when launched: here,
# as the quellbrook command runs it.
add_test(NAME Paced.StartsUpAsTheShow
         COMMAND show_run_test --gtest_filter=Show.FailedStartUpSetsNoVideoModeAndPlaysNothing:Show.BadInputEndsStartUp:Show.UnreadableInputEndsStartUp:Show.EveryBadImageIsReported)
set_tests_properties(Paced.StartsUpAsTheShow PROPERTIES
                     ENVIRONMENT "${QB_TEST_ENV};QB_SHOW_INSTEAD=${QB_PACED_PROGRAM};QB_LAUNCHED_AS=quellbrook")
# And ends as the show does on a signal during start-up, and when its
# sound device stalls.
add_test(NAME Paced.EndsAsTheShowDoes
         COMMAND show_run_test --gtest_filter=Show.SignalEndsItWhileTheSoundDeviceStalls:Show.SignalDuringStartUpEndsItBeforeTheFirstFrame)
set_tests_properties(Paced.EndsAsTheShowDoes PROPERTIES
                     ENVIRONMENT "${QB_TEST_ENV};QB_SHOW_INSTEAD=${QB_PACED_PROGRAM};QB_LAUNCHED_AS=quellbrook")
add_dependencies(show_run_test quellbrook-paced)
