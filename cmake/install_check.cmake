# Installs a build into a scratch prefix and checks the result: the programs run from there, the
# man page renders cleanly, and with the desktop program the desktop entry validates and every
# icon size is there at its size.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DWITH_DESKTOP=0|1 -P install_check.cmake

function(check_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(check_out "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
check_run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
          --component Unspecified)

check_run("installed quillmere-cli --help" ${PREFIX}/bin/quillmere-cli --help)
foreach(command pack unpack inspect seal unseal)
  if(NOT check_out MATCHES "${command}")
    message(FATAL_ERROR "quillmere-cli --help does not list ${command}:\n${check_out}")
  endif()
endforeach()

# A real round trip with the installed program.
check_run("installed quillmere-cli pack" ${PREFIX}/bin/quillmere-cli pack --text "installed"
          -o ${PREFIX}/check.qmpk)
check_run("installed quillmere-cli inspect" ${PREFIX}/bin/quillmere-cli inspect ${PREFIX}/check.qmpk)
if(NOT check_out MATCHES "text/plain")
  message(FATAL_ERROR "inspect of a text pack printed:\n${check_out}")
endif()

set(man ${PREFIX}/share/man/man1/quillmere-cli.1)
if(NOT EXISTS ${man})
  message(FATAL_ERROR "man page not installed at ${man}")
endif()
find_program(GROFF groff)
if(GROFF)
  # -ww: every warning; a page that renders with none is well formed.
  check_run("groff on the man page" ${GROFF} -man -Tutf8 -ww -z ${man})
  if(NOT check_out STREQUAL "")
    message(FATAL_ERROR "the man page renders with warnings:\n${check_out}")
  endif()
endif()

if(WITH_DESKTOP)
  if(NOT EXISTS ${PREFIX}/bin/quillmere)
    message(FATAL_ERROR "quillmere not installed")
  endif()
  # Without a display the program must start, fail to open its window and say so in one line
  # (and touch no network: nothing else starts before the window).
  execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY
                          QUILLMERE_CONFIG_DIR=${PREFIX}/config ${PREFIX}/bin/quillmere
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^Quillmere: ")
    message(FATAL_ERROR "installed quillmere without a display: status ${rc}, said:\n${out}${err}")
  endif()

  set(entry ${PREFIX}/share/applications/quillmere.desktop)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  check_run("desktop-file-validate" ${DESKTOP_FILE_VALIDATE} ${entry})
  if(NOT check_out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate reports:\n${check_out}")
  endif()
  find_program(VIPSHEADER vipsheader REQUIRED)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(icon ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/quillmere.png)
    check_run("icon ${size}" ${VIPSHEADER} -f width ${icon})
    string(STRIP "${check_out}" width)
    check_run("icon ${size}" ${VIPSHEADER} -f height ${icon})
    string(STRIP "${check_out}" height)
    if(NOT width EQUAL size OR NOT height EQUAL size)
      message(FATAL_ERROR "${icon} is ${width} x ${height}, not ${size} x ${size}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installation into ${PREFIX} checked")
