# Desktop integration installed beside the executable: the desktop entry through which the
# desktop hands velmora:// links to the client (the client takes the link as its argument).
set(VL_DESKTOP_ENTRY ${PROJECT_BINARY_DIR}/${VL_IDENTIFIER}.desktop)
file(CONFIGURE OUTPUT ${VL_DESKTOP_ENTRY} CONTENT
"[Desktop Entry]
Type=Application
Name=Velmora
Comment=The Velmora desktop client
Exec=${CMAKE_INSTALL_FULL_BINDIR}/velmora-desktop %u
Terminal=false
Categories=Network;
MimeType=x-scheme-handler/velmora;
StartupNotify=true
" @ONLY)
install(FILES ${VL_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
