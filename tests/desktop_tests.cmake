# qb_desktop_test(name TIMEOUT seconds [ALONE] [PLAIN_ONLY why] [SKIP why]
#                 [ENVIRONMENT var=value...] [PROPERTIES name value...] COMMAND args...):
# COMMAND run inside the desktop stack of measure/desktop_stack.sh, which
# exits 77 (skipped) when a part is missing. ALONE runs it with no other
# test beside it, whose load would be measured too. A test that this build
# cannot run is registered all the same, as one that says why and is
# skipped: PLAIN_ONLY under the sanitizers or an emulator, SKIP always.
# PROPERTIES are the running test's.
function(qb_desktop_test name)
  cmake_parse_arguments(D "ALONE" "TIMEOUT;PLAIN_ONLY;SKIP" "ENVIRONMENT;PROPERTIES;COMMAND" ${ARGN})
  if(D_PLAIN_ONLY AND (QB_SANITIZE OR CMAKE_CROSSCOMPILING))
    set(D_SKIP "${D_PLAIN_ONLY}")
  endif()
  if(D_SKIP)
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${D_SKIP}'; exit 77")
  else()
    add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/measure/desktop_stack.sh ${D_COMMAND})
    if(D_ALONE)
      set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(D_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${D_PROPERTIES})
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${D_TIMEOUT})
  if(D_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${D_ENVIRONMENT}")
  endif()
endfunction()

# The programs on a real compositor and sound server: weston with XWayland,
# PipeWire with a null sink, started by the test itself in a runtime folder
# of its own (desktop_stack.sh). About two and a half minutes, one whole
# paced run among them. It holds no figure of time (the sound server's gaps
# are printed, make measure-desktop measures them), so other tests may run
# beside it; it starts first, so that they do. Skipped (77) where a part is
# missing.
if(TARGET quellbrook-assets AND TARGET quellbrook-paced)
  qb_desktop_test(Desktop.PlaysOnWestonAndPipeWire TIMEOUT 900 PROPERTIES FIXTURES_REQUIRED staged_install COST 1000
                  PLAIN_ONLY "the desktop test plays the plain build, since under sanitizers or an emulator Mesa and the sound server client would be measured instead"
                  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.sh ${CMAKE_BINARY_DIR} ${QB_STAGE_DIR})
endif()

# What the sound layer reads off the sound server, held to the server's own
# tool; seconds, on each sound server of desktop_stack.sh.
add_executable(server_link_test server_link_test.cpp)
target_link_libraries(server_link_test PRIVATE qbsound qbrunshow GTest::gtest GTest::gtest_main)
# Under the sanitizers a leak report must show who asked libpulse for the
# memory, which the fast unwinder cannot see through libpulse's frames.
string(REPLACE "ASAN_OPTIONS=" "ASAN_OPTIONS=fast_unwind_on_malloc=0:" server_link_env "${QB_TEST_ENV}")
foreach(server PipeWire PulseAudio)
  string(TOLOWER ${server} server_name)
  set(skip "")
  if(CMAKE_CROSSCOMPILING)
    set(skip "the sound server runs on this machine, the test binary under an emulator")
  elseif(QB_SANITIZE AND server STREQUAL "PulseAudio")
    # SDL's pulseaudio driver keeps 88 bytes of a PulseAudio server's answer
    # from its own start; a suppression wide enough to name it (SDL 2's
    # library) would hide every leak made through SDL.
    set(skip "under the sanitizers SDL leaks on PulseAudio, not the layer")
  endif()
  qb_desktop_test(Desktop.SoundServerSaysWhatItHolds.${server} TIMEOUT 120 SKIP "${skip}"
                  ENVIRONMENT "${server_link_env};QB_SOUND_SERVER=${server_name}"
                  COMMAND $<TARGET_FILE:server_link_test>)
endforeach()

# The paced player in step with what the listener hears, over 20 s of the
# show, read two independent ways, each first checked against a plain
# client's own clock (in_step_test.sh): about a minute a server. PipeWire runs
# both with its graph pinned to the music's 44.1 kHz and at its own default
# 48 kHz, as desktops run it, where the music is resampled and the device's
# requests come in runs of 2,2,2,2,2,1: there the picture must also keep an
# even pace (QB_STEADY), alone and beside a program holding 256-frame quanta.
foreach(case PipeWire:pipewire PipeWire48k:pipewire-48k:yes PipeWire48kBesideSmallQuanta:pipewire-48k:yes:256
        PulseAudio:pulseaudio)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 server)
  list(GET case 1 server_name)
  set(steady "")
  set(quantum "")
  list(LENGTH case fields)
  if(fields GREATER 2)
    list(GET case 2 steady)
  endif()
  if(fields GREATER 3)
    list(GET case 3 quantum)
  endif()
  if(TARGET quellbrook-assets AND TARGET quellbrook-paced)
    qb_desktop_test(Desktop.InStepWithTheListener.${server} TIMEOUT 300 ALONE
                    PLAIN_ONLY "timing is measured on the plain build"
                    ENVIRONMENT "QB_SOUND_SERVER=${server_name};QB_STEADY=${steady};QB_SMALL_QUANTUM=${quantum}"
                    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/in_step_test.sh ${CMAKE_BINARY_DIR} 20)
  endif()
endforeach()

# The paced player when its sound server is killed mid-show and started
# again (server_lost_test.sh): the picture goes on, the music comes back in
# step, Ctrl-C ends it. About 20 s a case: PulseAudio, PipeWire's pulse
# server alone, and the whole of PipeWire.
foreach(case PulseAudio:pulseaudio:pulseaudio PipeWirePulse:pipewire:pipewire-pulse
             PipeWire:pipewire:pipewire,wireplumber,pipewire-pulse)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 server_name)
  list(GET case 2 lose)
  if(TARGET quellbrook-assets AND TARGET quellbrook-paced)
    qb_desktop_test(Desktop.ServerLostAndFound.${name} TIMEOUT 120 ALONE
                    PLAIN_ONLY "the desktop stack plays the plain build"
                    ENVIRONMENT "QB_SOUND_SERVER=${server_name};QB_LOSE=${lose}"
                    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/server_lost_test.sh ${CMAKE_BINARY_DIR})
  endif()
endforeach()

# f in the video mode of the display's size that the paced player fills on
# Wayland: the mode set again as a window and back, keys through weston's
# seat (paced_controls_test's Wayland case, skipped outside the stack).
# About 20 s.
if(TARGET paced_controls_test)
  set(skip "")
  if(CMAKE_CROSSCOMPILING)
    set(skip "weston runs on this machine, the test binary under an emulator")
  endif()
  qb_desktop_test(Desktop.FullscreenSwitchOnWayland TIMEOUT 120 ALONE SKIP "${skip}"
                  COMMAND $<TARGET_FILE:paced_controls_test> --gtest_filter=PacedControlsOnWayland.*)
endif()
