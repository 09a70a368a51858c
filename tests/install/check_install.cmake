# Installs the build tree into a scratch prefix, then configures, builds and
# runs a host project against it with find_package(znb).
# Expects BUILD_DIR, SOURCE_DIR and WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/host -B ${WORK_DIR}/host -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                        -DCMAKE_BUILD_RPATH=${WORK_DIR}/prefix/lib
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "configuring the host failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/host RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building the host failed: ${result}")
endif()
execute_process(COMMAND ${WORK_DIR}/host/host RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the host failed: ${result}")
endif()
# The installed znb finds its companions and the home shipped with it.
execute_process(COMMAND env -i PATH=/usr/bin:/bin ${WORK_DIR}/prefix/bin/znb options --get DATA_HOME
                RESULT_VARIABLE result OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE)
if(result OR NOT output STREQUAL "${WORK_DIR}/prefix/share/znb/home/data")
  message(FATAL_ERROR "the installed znb options failed: ${result} '${output}'")
endif()
