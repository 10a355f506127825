# The C++ libraries of a libc++ build (cmake/clang-libcxx.cmake). Debian builds its C++
# libraries against libstdc++, whose names (std::) differ from libc++'s (std::__1::), so:
#
# - GoogleTest and GoogleMock are built here from Debian's sources (/usr/src/googletest);
# - fmt is used header-only, from Debian's headers;
# - ZXing-C++ (src/qrread/primary_reader.cpp) and qrcodegen (src/qr/encode.cpp) have no source
#   package this build can reach, so every source file still compiles but the programs that
#   reach those two files cannot link. The tests that do are left out, named in
#   QM_TESTS_NEEDING_STDCXX_LIBS, and so are quillmere-cli and its tests (its `read` and
#   `frames` commands reach both, and libvips' C++ API besides).
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its CMake files name the targets GTest::gtest, GTest::gmock, ... as the installed package does.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

set(QM_TESTS_NEEDING_STDCXX_LIBS "" CACHE INTERNAL "")
