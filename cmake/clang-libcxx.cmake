# Build with clang 19 and LLVM's C++ library (libc++), as Apple's toolchain compiles: catches
# code that leans on GNU libstdc++ without anyone noticing on g++.
#
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake ...
#
# (`make test-libcxx` does that, for the core, the CLI and their tests.) C++ libraries are
# linked by their standard library's names, so nothing built against libstdc++ with a C++ API
# can be linked here: cmake/QuillmereLibcxx.cmake says what takes their place.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
# libc++ 19 is not installed but unpacked by scripts/install-port-deps.sh into a folder of its own
# (installing it would remove the libc++ 14 of a machine with clang 14): its headers replace the
# compiler's C++ include path, and programs find its shared libraries through their RPATH
# (DT_RPATH rather than DT_RUNPATH, so libc++.so.1 finds libc++abi and libunwind there too).
if(NOT DEFINED QM_LIBCXX_PREFIX)
  set(QM_LIBCXX_PREFIX /opt/quillmere-libcxx CACHE PATH "Libraries built with libc++")
endif()
set(QM_LIBCXX_LLVM ${QM_LIBCXX_PREFIX}/llvm/usr/lib/llvm-19)
# libc++ 19 still ships std::jthread and std::stop_token as experimental, behind
# -fexperimental-library (src/fast/serve.cpp and the CLI's send use them). A Mac toolchain whose
# libc++ does the same needs this flag too, or std::thread with a stop flag in those places.
# (-stdlib=libc++ only matters when linking: with -nostdinc++ the compiler would warn that it is
# unused.)
set(CMAKE_CXX_FLAGS_INIT
    "-fexperimental-library -nostdinc++ -isystem ${QM_LIBCXX_LLVM}/include/c++/v1")
set(qm_libcxx_link
    "-stdlib=libc++ -fexperimental-library -L${QM_LIBCXX_LLVM}/lib -Wl,-rpath,${QM_LIBCXX_LLVM}/lib -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${qm_libcxx_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qm_libcxx_link}")
set(QM_LIBCXX ON CACHE BOOL "Build against libc++ (set by cmake/clang-libcxx.cmake)")
