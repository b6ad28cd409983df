# Desktop integration installed beside the executable: the desktop entry through which the
# desktop hands velmora:// links to the client (the client takes the link as its argument), the
# icon in the hicolor theme, and the registration of the link type with the desktop database.
set(VL_DESKTOP_ENTRY_NAME ${VL_IDENTIFIER}.desktop)

foreach(_vl_icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" _vl_icon "${_vl_icon}")
  list(GET _vl_icon 0 _vl_size)
  list(GET _vl_icon 1 _vl_file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_vl_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_vl_size}/apps
    RENAME ${VL_IDENTIFIER}.png)
endforeach()

# Written at install time so that Exec names the executable under the prefix actually installed
# to (cmake --install --prefix may differ from the configured one).
install(CODE "
  set(_vl_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(NOT IS_ABSOLUTE \"\${_vl_prefix}\")
    get_filename_component(_vl_prefix \"\${_vl_prefix}\" ABSOLUTE)
  endif()
  set(_vl_apps \"\$ENV{DESTDIR}\${_vl_prefix}/${CMAKE_INSTALL_DATADIR}/applications\")
  set(_vl_entry \"\${_vl_apps}/${VL_DESKTOP_ENTRY_NAME}\")
  message(STATUS \"Installing: \${_vl_entry}\")
  file(WRITE \"\${_vl_entry}\" \"[Desktop Entry]
Type=Application
Name=Velmora
Comment=The Velmora desktop client
Exec=\${_vl_prefix}/${CMAKE_INSTALL_BINDIR}/velmora-desktop %u
Icon=${VL_IDENTIFIER}
Terminal=false
Categories=Network;
MimeType=x-scheme-handler/velmora;
StartupNotify=true
StartupWMClass=velmora-desktop
\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_vl_entry}\")

  # A staged install (DESTDIR, for a package) leaves registration to the package's own scripts.
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(_vl_update_db update-desktop-database)
    if(_vl_update_db)
      execute_process(COMMAND \${_vl_update_db} -q \"\${_vl_apps}\")
    endif()
    find_program(_vl_icon_cache gtk-update-icon-cache)
    if(_vl_icon_cache AND EXISTS \"\${_vl_prefix}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/index.theme\")
      execute_process(COMMAND \${_vl_icon_cache} -q -f \"\${_vl_prefix}/${CMAKE_INSTALL_DATADIR}/icons/hicolor\")
    endif()
    # An install into the user's own home also makes the client the user's handler of the links.
    find_program(_vl_xdg_mime xdg-mime)
    string(FIND \"\${_vl_prefix}/\" \"\$ENV{HOME}/\" _vl_in_home)
    if(_vl_xdg_mime AND DEFINED ENV{HOME} AND _vl_in_home EQUAL 0)
      execute_process(COMMAND \${_vl_xdg_mime} default ${VL_DESKTOP_ENTRY_NAME} x-scheme-handler/velmora)
    endif()
  endif()
")
