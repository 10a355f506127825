# Installation under CMAKE_INSTALL_PREFIX: the programs that were built, the man page of
# quillmere-cli, and for the desktop program its desktop entry and its icon in the hicolor sizes
# (scaled at build time from the PNG under assets/). `make install PREFIX=...` runs it.
include(GNUInstallDirs)

install(TARGETS quillmere-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/quillmere-cli/quillmere-cli.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(QM_ICON_SOURCE ${PROJECT_SOURCE_DIR}/assets/quillmere-icon.png)
if(TARGET quillmere)
  install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/assets/quillmere.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  find_program(QM_VIPSTHUMBNAIL vipsthumbnail REQUIRED)
  set(icon_root ${CMAKE_BINARY_DIR}/icons/hicolor)
  set(icons "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(out ${icon_root}/${size}x${size}/apps/quillmere.png)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_root}/${size}x${size}/apps
      COMMAND ${QM_VIPSTHUMBNAIL} ${QM_ICON_SOURCE} --size ${size}x${size} -o ${out}[strip]
      DEPENDS ${QM_ICON_SOURCE}
      COMMENT "Scaling the icon to ${size} x ${size}")
    list(APPEND icons ${out})
  endforeach()
  add_custom_target(quillmere-icons ALL DEPENDS ${icons})
  install(DIRECTORY ${icon_root} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  if(EXISTS ${PROJECT_SOURCE_DIR}/assets/quillmere-icon.svg)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/quillmere-icon.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME quillmere.svg)
  endif()
endif()

# Installs into a scratch prefix and checks what lands there. The component keeps the build's
# install_manifest.txt (what `make uninstall` reads) as the last real installation wrote it.
add_test(NAME install-check
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DPREFIX=${CMAKE_BINARY_DIR}/install-check -DWITH_DESKTOP=$<TARGET_EXISTS:quillmere>
          -P ${PROJECT_SOURCE_DIR}/cmake/install_check.cmake)
set_tests_properties(install-check PROPERTIES LABELS "no-asan;install" TIMEOUT 120)
