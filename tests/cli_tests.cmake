# Every program's command line under the one rule of cli/cli.h, one table.
qb_test(cli_test cli_test.cpp LIBS qbrunshow)
target_compile_definitions(cli_test PRIVATE QB_ASSETS_BIN="${QB_ASSETS_PROGRAM}" QB_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_test quellbrook-assets)
if(TARGET quellbrook-capture)
  qb_program(QB_CAPTURE_PROGRAM quellbrook-capture)
  target_compile_definitions(cli_test PRIVATE QB_CAPTURE_BIN="${QB_CAPTURE_PROGRAM}")
  add_dependencies(cli_test quellbrook-capture)
endif()
