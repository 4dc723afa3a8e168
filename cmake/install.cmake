# `cmake --install`: the program in bin/, its desktop entry named after the
# application identifier in share/applications/, and the icons of icons/ in
# the hicolor theme under the entry's icon name (the identifier too). The
# running shell needs none of them: it runs from the build tree as it is.
include(GNUInstallDirs)

if(TARGET talvion)
  install(TARGETS talvion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The entry's Exec names the installed program by the prefix given at
  # install time (cmake --install --prefix), so it is written then, quoted
  # as the entry's rules want whatever the prefix holds.
  set(desktop_template ${CMAKE_CURRENT_LIST_DIR}/talvion.desktop.in)
  set(desktop_entry ${CMAKE_BINARY_DIR}/install/${TALVION_IDENTIFIER}.desktop)
  install(CODE "
    include(\"${CMAKE_CURRENT_LIST_DIR}/desktop_exec.cmake\")
    set(TALVION_IDENTIFIER \"${TALVION_IDENTIFIER}\")
    talvion_desktop_exec(TALVION_DESKTOP_EXEC
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/talvion\")
    configure_file(\"${desktop_template}\" \"${desktop_entry}\" @ONLY)
    file(INSTALL \"${desktop_entry}\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  ")

  # Each icon by its pixel size (128x128@2x.png is 256 by 256).
  foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
      RENAME ${TALVION_IDENTIFIER}.png)
  endforeach()
endif()
