# cmake -DSTAGE=dir -DBUILD=build-dir -P stage_install.cmake: installs the
# build afresh into STAGE, as DESTDIR with the prefix /usr.
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} into ${STAGE} failed")
endif()
