# The C++ libraries of a libc++ build (cmake/clang-libcxx.cmake). Debian builds its C++
# libraries against libstdc++, whose names (std::) differ from libc++'s (std::__1::), so:
#
# - GoogleTest and GoogleMock are built here from Debian's sources (/usr/src/googletest);
# - fmt is used header-only, from Debian's headers;
# - qrcodegen (src/qr/encode.cpp) is the one scripts/install-deps.sh compiles with libc++ from
#   Debian's source package into QM_LIBCXX_PREFIX;
# - ZXing-C++ (src/qrread/primary_reader.cpp) has no source package this machine can fetch, so
#   the code reader compiles but no program that reaches it can link. The core's tests that do
#   are left out (QM_TESTS_NEEDING_STDCXX_LIBS), and so are quillmere-cli's program and tests (its
#   `read` command reaches the reader; libvips' C++ API, which it uses too, is the same case);
#   the CLI's commands are still compiled.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its CMake files name the targets GTest::gtest, GTest::gmock, ... as the installed package does.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

set(QM_LIBCXX_PREFIX /opt/quillmere-libcxx CACHE PATH "Libraries built with libc++")
if(NOT EXISTS ${QM_LIBCXX_PREFIX}/lib/pkgconfig/qrcodegencpp.pc)
  message(FATAL_ERROR "no qrcodegen built with libc++ in ${QM_LIBCXX_PREFIX}: run "
                      "scripts/install-deps.sh")
endif()
set(ENV{PKG_CONFIG_PATH} "${QM_LIBCXX_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")

set(QM_TESTS_NEEDING_STDCXX_LIBS
    quillmere-core-camera_reader_test quillmere-core-qrread_test quillmere-core-qrread_film_test
    quillmere-core-qrread_channel_test quillmere-core-screen_camera_test
    CACHE INTERNAL "")
