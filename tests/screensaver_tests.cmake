# The paced player in windows that others own: a real xscreensaver daemon
# running the staged install on Xvfb, and windows the test makes itself.
# Not in a cross build: the daemon and the X server are this machine's.
if(TARGET quellbrook-assets AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  qb_test(screensaver_test screensaver_test.cpp LIBS qbfixtures qbscreens qbfill qbrunshow qbxwd PkgConfig::X11
          PROPERTIES FIXTURES_REQUIRED staged_install)
  target_compile_definitions(screensaver_test PRIVATE QB_STAGE_DIR="${QB_STAGE_DIR}"
                             QB_PACED_BIN="${QB_PACED_PROGRAM}")
  add_dependencies(screensaver_test quellbrook-paced quellbrook-data)
endif()
