# The C++ libraries of a libc++ build (cmake/clang-libcxx.cmake). Debian builds its C++
# libraries against libstdc++, whose names (std::) differ from libc++'s (std::__1::), so:
#
# - GoogleTest and GoogleMock are built here from Debian's sources (/usr/src/googletest);
# - fmt is used header-only, from Debian's headers;
# - qrcodegen (src/qr/encode.cpp) is the one scripts/install-port-deps.sh compiles with libc++ from
#   Debian's source package into QM_LIBCXX_PREFIX;
# - ZXing-C++ (the code reader's first reader) is reached only through the C functions of
#   src/qrread/zxing_calls.cpp, which qm_add_stdcxx_library below compiles with the system g++ into
#   a shared library of its own: no type of either C++ library crosses that seam, so Debian's
#   libZXing is linked as it is;
# - libvips is called through its C API (libvips, not vips-cpp) by quillmere-cli.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its CMake files name the targets GTest::gtest, GTest::gmock, ... as the installed package does.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

set(QM_LIBCXX_PREFIX /opt/quillmere-libcxx CACHE PATH "Libraries built with libc++")
if(NOT EXISTS ${QM_LIBCXX_PREFIX}/lib/pkgconfig/qrcodegencpp.pc
   OR NOT EXISTS ${QM_LIBCXX_PREFIX}/llvm/usr/lib/llvm-19/lib/libc++.so.1)
  message(FATAL_ERROR "no libc++ 19 or no qrcodegen built with it in ${QM_LIBCXX_PREFIX}: run "
                      "scripts/install-port-deps.sh")
endif()
set(ENV{PKG_CONFIG_PATH} "${QM_LIBCXX_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")


# A shared library built from `SOURCES` by the compiler Debian's C++ libraries were built with
# (g++ and libstdc++) and linked with `LIBS` (headers among `SOURCES` are only watched), imported here as target `name`. Its sources include
# nothing of ours and export only C functions, so a libc++ program may call them.
find_program(QM_STDCXX_COMPILER NAMES g++ REQUIRED DOC "The C++ compiler of Debian's libraries")
function(qm_add_stdcxx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.so)
  set(sources "")
  set(headers "")
  foreach(src ${ARG_SOURCES})
    if(src MATCHES "\\.h$")
      list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    else()
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
  endforeach()
  set(flags "")
  set(libs "")
  foreach(lib ${ARG_LIBS})
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      list(TRANSFORM dirs PREPEND -I)
      list(APPEND flags ${dirs})
    endif()
    list(APPEND libs $<TARGET_FILE:${lib}>)
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${QM_STDCXX_COMPILER} -std=c++20 -O2 -fPIC -shared -Wall -Wextra -Wpedantic ${flags}
            -o ${out} ${sources} -Wl,-soname,lib${name}.so -Wl,--no-undefined ${libs}
    DEPENDS ${sources} ${headers} ${libs}
    COMMENT "Building ${name} with ${QM_STDCXX_COMPILER} and libstdc++")
  add_custom_target(${name}-build DEPENDS ${out})
  add_library(${name} SHARED IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${out}
                                           IMPORTED_SONAME lib${name}.so)
  add_dependencies(${name} ${name}-build)
endfunction()
