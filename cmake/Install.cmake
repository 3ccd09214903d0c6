# What `cmake --install` puts where a Linux desktop looks, and the Debian package made of it
# (scripts/package). The program finds its speech engine and help pages in these places
# relative to its executable (app/Paths.cpp): keep the two in step.

set(ZOLVANE_APP_ID io.github.zolvane.Zolvane)
# Installing and packaging take what is built; they do not build the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(desktop_dir ${CMAKE_SOURCE_DIR}/resources/desktop)

install(TARGETS zolvane RUNTIME DESTINATION bin)
install(TARGETS AquesTalkDa LIBRARY DESTINATION lib/zolvane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION share/zolvane/help)
install(FILES ${desktop_dir}/${ZOLVANE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${desktop_dir}/${ZOLVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${desktop_dir}/zolvane.1 DESTINATION share/man/man1)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/zolvane-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${ZOLVANE_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zolvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "countdown timer that tells the time left in Japanese")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Set a total time of up to 23:59:59 and press Start: the display shows the time left,\n"
       "a time-signal tone plays every second, and a Japanese voice says the hours and\n"
       "minutes that will remain five seconds before each minute. It lives in the\n"
       "notification area and has a master-volume slider and a mute box.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: from the shared libraries the program and its speech engine link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Japanese glyphs, Qt's Japanese texts, a sound server and Qt's Wayland platform (a Wayland
# desktop without XWayland) are wanted, not needed to start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk, qt6-translations-l10n, pulseaudio | pipewire-pulse, qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
