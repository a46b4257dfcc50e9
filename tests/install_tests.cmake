# The install as a user gets it: staged once, under DESTDIR with the prefix
# /usr, by a fixture that every install test requires, and removed after.
set(QB_STAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/staged)
add_test(NAME Install.Stage
         COMMAND ${CMAKE_COMMAND} -DSTAGE=${QB_STAGE_DIR} -DBUILD=${CMAKE_BINARY_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/stage_install.cmake)
add_test(NAME Install.Unstage COMMAND ${CMAKE_COMMAND} -E rm -rf ${QB_STAGE_DIR})
set_tests_properties(Install.Stage PROPERTIES FIXTURES_SETUP staged_install)
set_tests_properties(Install.Unstage PROPERTIES FIXTURES_CLEANUP staged_install)

qb_test(install_test install_test.cpp LIBS qbrunshow PROPERTIES FIXTURES_REQUIRED staged_install)
target_compile_definitions(install_test PRIVATE QB_STAGE_DIR="${QB_STAGE_DIR}")
# What the install takes is built with everything else; these make sure
# of it when only the test is built.
add_dependencies(install_test quellbrook quellbrook-assets quellbrook-data quellbrook-changelog present_spy)
# The commands' --help, the version they answer with, and the build that
# makes the show's files.
target_compile_definitions(install_test PRIVATE QB_VERSION="${PROJECT_VERSION}" QB_APP_ID="${QB_APP_ID}" QB_BUILD_DIR="${CMAKE_BINARY_DIR}"
                           QB_CMAKE="${CMAKE_COMMAND}" QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}")
if(TARGET quellbrook-capture)
  target_compile_definitions(install_test PRIVATE QB_CAPTURE_BIN="$<TARGET_FILE:quellbrook-capture>")
endif()
# Under the emulator of a cross build the launcher's exec of the show goes
# through a script that runs it under the emulator.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  target_compile_definitions(install_test PRIVATE QB_EMULATOR="${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
