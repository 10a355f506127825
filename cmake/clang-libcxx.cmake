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
# libc++ 19 still ships std::jthread and std::stop_token as experimental, behind
# -fexperimental-library (src/fast/serve.cpp and the CLI's send use them). A Mac toolchain whose
# libc++ does the same needs this flag too, or std::thread with a stop flag in those places.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -fexperimental-library")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++ -fexperimental-library")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-stdlib=libc++ -fexperimental-library")
set(QM_LIBCXX ON CACHE BOOL "Build against libc++ (set by cmake/clang-libcxx.cmake)")
