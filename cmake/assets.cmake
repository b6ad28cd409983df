# The local pages of fallback/ and the default window icon, compiled into the library by the
# build-time packer in tools/. Settings the pages need ("@VL_APP_ORIGIN@") are substituted from
# the same cache variables as the C++ constants.
pkg_check_modules(VL_PACKER_DEPS REQUIRED IMPORTED_TARGET libbrotlienc libsodium gdk-pixbuf-2.0)
add_executable(vl_asset_packer ${PROJECT_SOURCE_DIR}/tools/asset_packer.cpp)
target_link_libraries(vl_asset_packer PRIVATE PkgConfig::VL_PACKER_DEPS)

# Entry order; the script hashes follow it (/offline.js, then /capture-panel.js).
set(VL_FALLBACK_ENTRIES
  shell.css index.html offline.js capture-panel.html capture-panel.js capture-panel.css)

set(_vl_pack_settings "")
get_property(_vl_names GLOBAL PROPERTY VL_SETTING_NAMES)
foreach(name ${_vl_names})
  list(APPEND _vl_pack_settings --set "${name}=${${name}}")
endforeach()
set(_vl_pack_entries "")
set(_vl_pack_files "")
foreach(file ${VL_FALLBACK_ENTRIES})
  list(APPEND _vl_pack_entries "/${file}=${PROJECT_SOURCE_DIR}/fallback/${file}")
  list(APPEND _vl_pack_files ${PROJECT_SOURCE_DIR}/fallback/${file})
endforeach()

add_custom_command(
  OUTPUT ${VL_GENERATED_DIR}/embedded_assets.cpp
  COMMAND vl_asset_packer assets ${VL_GENERATED_DIR}/embedded_assets.cpp ${_vl_pack_settings} -- ${_vl_pack_entries}
  DEPENDS vl_asset_packer ${_vl_pack_files}
  COMMENT "Packing the local pages"
  VERBATIM)
add_custom_command(
  OUTPUT ${VL_GENERATED_DIR}/default_icon.cpp
  COMMAND vl_asset_packer icon ${VL_GENERATED_DIR}/default_icon.cpp ${PROJECT_SOURCE_DIR}/icons/32x32.png
  DEPENDS vl_asset_packer ${PROJECT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Decoding the default window icon"
  VERBATIM)
target_sources(velmora_desktop_lib PRIVATE
  ${VL_GENERATED_DIR}/embedded_assets.cpp ${VL_GENERATED_DIR}/default_icon.cpp)
