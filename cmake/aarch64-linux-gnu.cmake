# Cross build for 64-bit ARM Linux: Debian's cross compiler (g++-aarch64-linux-gnu) and the arm64
# libraries installed next to the amd64 ones through multiarch (scripts/install-port-deps.sh). The
# programs it builds run under qemu-user, which ctest puts in front of every test.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
#
# (`make test-arm` does that, for the core and its tests.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: headers are shared under /usr/include, libraries and their CMake packages live in
# /usr/lib/aarch64-linux-gnu, which CMake searches for this architecture only.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Read again for every try_compile in the same process: keep what the build added in front.
if(NOT "$ENV{PKG_CONFIG_LIBDIR}" MATCHES "/usr/lib/aarch64-linux-gnu/pkgconfig")
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()

find_program(QM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_QEMU_AARCH64})
