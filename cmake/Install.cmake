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

# The pages, the metadata and the changelog carry the version and release day of
# CMakeLists.txt, filled in here at configure time. Pages and changelog go compressed, as a
# Debian system keeps them (gzip -9n: no name or time inside, so two builds give one file).
set(ZOLVANE_MAINTAINER "Zolvane developers <zolvane@users.noreply.github.com>"
    CACHE STRING "The package's maintainer, with an e-mail address")
set(desktop_out ${CMAKE_BINARY_DIR}/desktop)
execute_process(COMMAND date -u -R -d "${ZOLVANE_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE ZOLVANE_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${desktop_dir}/${ZOLVANE_APP_ID}.metainfo.xml
               ${desktop_out}/${ZOLVANE_APP_ID}.metainfo.xml @ONLY)
function(zolvane_compressed source output)
  configure_file(${source} ${output} @ONLY)
  execute_process(COMMAND gzip -9n -f ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
zolvane_compressed(${desktop_dir}/zolvane.1 ${desktop_out}/man/man1/zolvane.1)
zolvane_compressed(${desktop_dir}/zolvane.ja.1 ${desktop_out}/man/ja/man1/zolvane.1)
zolvane_compressed(${desktop_dir}/changelog ${desktop_out}/changelog)
install(FILES ${desktop_out}/${ZOLVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${desktop_out}/man/man1/zolvane.1.gz DESTINATION share/man/man1)
install(FILES ${desktop_out}/man/ja/man1/zolvane.1.gz DESTINATION share/man/ja/man1)
install(FILES ${desktop_out}/changelog.gz ${desktop_dir}/copyright DESTINATION share/doc/zolvane)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/zolvane-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${ZOLVANE_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZOLVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "countdown timer that tells the time left in Japanese")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Set a total time of up to 23:59:59 and press Start: the display shows the\n"
       "time left, a time-signal tone plays every second, and a Japanese voice says\n"
       "the hours and minutes that will remain five seconds before each minute. It\n"
       "lives in the notification area and has a master-volume slider and a mute box.")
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
# CPack gives every package with a library under usr/lib a postinst and a postrm that run
# ldconfig. The speech engine lies in a private folder the loader never searches, so the
# scripts do nothing but keep a removed package in dpkg's "rc" state: they are taken out.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DropMaintainerScripts.cmake)
include(CPack)
