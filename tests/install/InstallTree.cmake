# "cmake --install" into a fresh prefix puts both programs side by side in
# bin/ (the installed main program starts), the desktop entry (valid for
# desktop-file-validate), its icon and the help pages in place.
# Run as: cmake -DBUILD_DIR=<build> -P InstallTree.cmake
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR is not set")
endif()
string(RANDOM LENGTH 8 _suffix)
set(_prefix "${BUILD_DIR}/install-test-${_suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_prefix}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  file(REMOVE_RECURSE ${_prefix})
  message(FATAL_ERROR "cmake --install failed (${_rc}): ${_out}${_err}")
endif()
set(_missing "")
foreach(_file bin/CorvelleSynchronizer
              bin/Vespertask
              share/applications/corvelle-synchronizer.desktop
              share/icons/hicolor/scalable/apps/corvelle-synchronizer.svg
              share/CorvelleSynchronizer/Help/Help.html
              share/man/man1/CorvelleSynchronizer.1
              share/man/man1/Vespertask.1)
  if(NOT EXISTS ${_prefix}/${_file})
    list(APPEND _missing ${_file})
  endif()
endforeach()
# The installed program runs from its new place (no display needed).
execute_process(COMMAND ${_prefix}/bin/CorvelleSynchronizer --version
                RESULT_VARIABLE _run_rc OUTPUT_VARIABLE _run_out ERROR_VARIABLE _run_err)
find_program(_validate desktop-file-validate)
if(NOT _validate)
  file(REMOVE_RECURSE ${_prefix})
  message(FATAL_ERROR "desktop-file-validate is not installed (scripts/setup installs desktop-file-utils)")
endif()
execute_process(COMMAND ${_validate} ${_prefix}/share/applications/corvelle-synchronizer.desktop
                RESULT_VARIABLE _vrc OUTPUT_VARIABLE _vout ERROR_VARIABLE _verr)
file(READ ${_prefix}/share/applications/corvelle-synchronizer.desktop _entry)
file(REMOVE_RECURSE ${_prefix})
if(_missing)
  message(FATAL_ERROR "not installed: ${_missing}")
endif()
if(NOT _run_rc EQUAL 0 OR NOT _run_out MATCHES "^CorvelleSynchronizer ")
  message(FATAL_ERROR "the installed program does not start (${_run_rc}): ${_run_out}${_run_err}")
endif()
if(NOT _vrc EQUAL 0 OR NOT "${_vout}${_verr}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${_vout}${_verr}")
endif()
if(NOT _entry MATCHES "\nExec=CorvelleSynchronizer\n" OR NOT _entry MATCHES "\nIcon=corvelle-synchronizer\n")
  message(FATAL_ERROR "the desktop entry does not start the program with its icon:\n${_entry}")
endif()
message(STATUS "installed and valid")
