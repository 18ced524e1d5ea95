# Installing the application like any desktop program, and its Debian package.
#
#   <prefix>/lib/tarquel-vuvorodiv-dozi/   the application and its web view helper,
#                                          which it finds beside its own executable
#   <prefix>/bin/tarquel-vuvorodiv-dozi    a link to the application
#   <prefix>/share/applications/           the desktop entry
#   <prefix>/share/icons/hicolor/          the emblem, as SVG and PNG
#   <prefix>/lib/vst3, <prefix>/lib/lv2    the plugins (component "plugins")
#   <prefix>/lib/clap/Tarquel Vuvorodiv Dozi/   the CLAP plugin and its helper
#
# What is installed never carries the test hooks: the helper installed is the
# shipped build of it, whatever this build's TQ_TEST_HOOKS.

set(TQ_APP_ID com.tqzararo.tarquelvuvorodivdozi)
set(TQ_PACKAGE tarquel-vuvorodiv-dozi)
set(TQ_APP_DIR lib/${TQ_PACKAGE})
set(TQ_APP_FILE "Tarquel Vuvorodiv Dozi")
set(TQ_DESKTOP_SOURCE ${CMAKE_CURRENT_LIST_DIR}/desktop)

# The emblem at the sizes desktops ask for, drawn from its SVG.
find_program(TQ_RSVG_CONVERT rsvg-convert REQUIRED)
set(TQ_ICON_SIZES 16 24 32 48 64 128 256 512)
set(tq_icon_pngs)
foreach(size IN LISTS TQ_ICON_SIZES)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}/${TQ_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
        COMMAND ${TQ_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TQ_DESKTOP_SOURCE}/emblem.svg
        DEPENDS ${TQ_DESKTOP_SOURCE}/emblem.svg
        VERBATIM)
    list(APPEND tq_icon_pngs ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT application)
endforeach()
add_custom_target(tq_icons ALL DEPENDS ${tq_icon_pngs})
install(FILES ${TQ_DESKTOP_SOURCE}/emblem.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${TQ_APP_ID}.svg COMPONENT application)

install(TARGETS TarquelDozi_Standalone RUNTIME DESTINATION ${TQ_APP_DIR} COMPONENT application)
install(PROGRAMS $<TARGET_FILE:tq_webview_helper_shipped> DESTINATION ${TQ_APP_DIR}
        RENAME tq-webview COMPONENT application)
# The page's end of the event stream, in the folder the helper gives WebKit.
install(FILES $<TARGET_FILE:tq_webview_extension> DESTINATION ${TQ_APP_DIR}/tq-webview-extensions
        COMPONENT application)

# The link on the PATH and the desktop entry name the installed place, which
# is known only when installing (cmake --install --prefix, or the package's /usr).
install(CODE "
    set(link \"\${CMAKE_INSTALL_PREFIX}/bin/${TQ_PACKAGE}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK \"../${TQ_APP_DIR}/${TQ_APP_FILE}\" \"\$ENV{DESTDIR}\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${link}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    set(TQ_DESKTOP_EXEC \"\${link}\")
    set(TQ_APP_ID ${TQ_APP_ID})
    configure_file(\"${TQ_DESKTOP_SOURCE}/app.desktop.in\"
                   \"${CMAKE_BINARY_DIR}/desktop/${TQ_APP_ID}.desktop\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/desktop/${TQ_APP_ID}.desktop\")
" COMPONENT application)

# The plugins where hosts look for them under /usr and /usr/local, each bundle
# with the shipped helper beside its library.
set(tq_vst3_bundle "${TQ_APP_FILE}.vst3")
set(tq_lv2_bundle "${TQ_APP_FILE}.lv2")
install(DIRECTORY "$<TARGET_FILE_DIR:TarquelDozi_VST3>/../../" DESTINATION "lib/vst3/${tq_vst3_bundle}"
        COMPONENT plugins PATTERN tq-webview EXCLUDE)
install(PROGRAMS $<TARGET_FILE:tq_webview_helper_shipped>
        DESTINATION "lib/vst3/${tq_vst3_bundle}/Contents/x86_64-linux" RENAME tq-webview COMPONENT plugins)
install(DIRECTORY "$<TARGET_FILE_DIR:TarquelDozi_LV2>/" DESTINATION "lib/lv2/${tq_lv2_bundle}"
        COMPONENT plugins PATTERN tq-webview EXCLUDE)
install(PROGRAMS $<TARGET_FILE:tq_webview_helper_shipped>
        DESTINATION "lib/lv2/${tq_lv2_bundle}" RENAME tq-webview COMPONENT plugins)
# A .clap is one shared object: it goes into a folder of its own under
# lib/clap (hosts search it recursively), with the helper beside it.
install(TARGETS TarquelDozi_CLAP LIBRARY DESTINATION "lib/clap/${TQ_APP_FILE}" COMPONENT plugins)
install(PROGRAMS $<TARGET_FILE:tq_webview_helper_shipped>
        DESTINATION "lib/clap/${TQ_APP_FILE}" RENAME tq-webview COMPONENT plugins)
install(FILES $<TARGET_FILE:tq_webview_extension>
        DESTINATION "lib/clap/${TQ_APP_FILE}/tq-webview-extensions" COMPONENT plugins)

# The Debian package: everything above under /usr. Its dependencies are the
# runtime libraries its binaries link (found by dpkg-shlibdeps) and those JUCE
# opens by name at run time (JACK, X11's extensions); never a -dev package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TQ_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TQ Zararo")
set(CPACK_PACKAGE_CONTACT "TQ Zararo <support@tqzararo.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Oversampled tape saturation: desktop application, VST3, LV2 and CLAP plugins")
set(CPACK_PACKAGE_DESCRIPTION "Tarquel Vuvorodiv Dozi colours audio with an oversampled, anti-aliased
waveshaper and automatic level matching. The desktop application takes the
computer's audio input and plays it out; the VST3, LV2 and CLAP plugins do the same
inside a host. Its face is a web page shown by WebKitGTK.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tqzararo.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libjack-jackd2-0 | libjack0, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bubblewrap, xdg-dbus-proxy, jackd2")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
