# The programs on a real compositor and sound server: weston with XWayland,
# PipeWire with a null sink, started by the test itself in a runtime folder
# of its own (desktop_stack.sh). About three minutes, one whole paced run
# among them, so it runs alone: other tests beside it would be the very load
# that makes a sound server run dry. Skipped (77) where a part is missing.
if(TARGET quellbrook-assets AND TARGET quellbrook-paced)
  if(QB_SANITIZE OR CMAKE_CROSSCOMPILING)
    add_test(NAME Desktop.PlaysOnWestonAndPipeWire
             COMMAND sh -c "echo 'skipped: the desktop test plays the plain build; under sanitizers or an emulator Mesa and the sound server client would be measured instead'; exit 77")
  else()
    add_test(NAME Desktop.PlaysOnWestonAndPipeWire
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/desktop_stack.sh
                     sh ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.sh ${CMAKE_BINARY_DIR} ${QB_STAGE_DIR})
    set_tests_properties(Desktop.PlaysOnWestonAndPipeWire PROPERTIES FIXTURES_REQUIRED staged_install RUN_SERIAL TRUE)
  endif()
  set_tests_properties(Desktop.PlaysOnWestonAndPipeWire PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# What the sound layer reads off the sound server, held to the server's own
# tool; seconds, on the sound server of desktop_stack.sh only.
add_executable(server_hold_test server_hold_test.cpp)
target_link_libraries(server_hold_test PRIVATE qbsound qbrunshow GTest::gtest GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME Desktop.SoundServerSaysWhatItHolds
           COMMAND sh -c "echo 'skipped: the sound server runs on this machine, the test binary under an emulator'; exit 77")
else()
  add_test(NAME Desktop.SoundServerSaysWhatItHolds
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/desktop_stack.sh $<TARGET_FILE:server_hold_test>)
endif()
# Under the sanitizers a leak report must show who asked libpulse for the
# memory, which the fast unwinder cannot see through libpulse's frames.
string(REPLACE "ASAN_OPTIONS=" "ASAN_OPTIONS=fast_unwind_on_malloc=0:" server_hold_env "${QB_TEST_ENV}")
set_tests_properties(Desktop.SoundServerSaysWhatItHolds PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     ENVIRONMENT "${server_hold_env}")
