# Libraries of a cross build that multiarch cannot install as -dev packages next to the amd64
# ones, filled in from what can be installed.
#
# ZBar: libzbar-dev:arm64 depends on libmagick++-dev, whose arm64 and amd64 builds conflict; the
# runtime library libzbar0:arm64 installs side by side, and zbar.h is the same for every
# architecture. A pkg-config file in the build tree points at the two.
set(qm_cross_pc ${CMAKE_BINARY_DIR}/cross-pkgconfig)
set(qm_cross_lib ${CMAKE_BINARY_DIR}/cross-lib)
file(MAKE_DIRECTORY ${qm_cross_pc} ${qm_cross_lib})
set(qm_zbar_so /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libzbar.so.0)
if(EXISTS ${qm_zbar_so} AND NOT EXISTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig/zbar.pc)
  file(CREATE_LINK ${qm_zbar_so} ${qm_cross_lib}/libzbar.so SYMBOLIC)
  file(WRITE ${qm_cross_pc}/zbar.pc
       "Name: zbar\nDescription: ZBar runtime of the target, headers of the host\n"
       "Version: 0.23.92\nCflags:\nLibs: -L${qm_cross_lib} -lzbar\n")
  set(ENV{PKG_CONFIG_LIBDIR} "${qm_cross_pc}:$ENV{PKG_CONFIG_LIBDIR}")
endif()
