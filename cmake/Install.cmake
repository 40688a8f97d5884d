# What `cmake --install` puts on a machine, and the Debian package made from it.
install(TARGETS picboot picboot-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET picboot-demo)
  install(TARGETS picboot-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/picboot-demo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
install(FILES packaging/picboot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/picboot.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Relative to the prefix: udev reads /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d alike.
set(PICBOOT_UDEV_RULES_DIR lib/udev/rules.d
    CACHE STRING "Where the udev rule that opens the hidraw nodes to the logged-in user goes")
install(FILES packaging/70-picboot.rules DESTINATION ${PICBOOT_UDEV_RULES_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME picboot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "picboot developers <picboot@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flash PIC microcontrollers through their USB HID bootloader")
set(CPACK_PACKAGE_DESCRIPTION
    "picboot writes Intel HEX firmware into PIC10/12/16/18, PIC24, dsPIC30/33 and PIC32\n"
    "microcontrollers through their resident USB HID bootloader: a window (picboot), a\n"
    "command line (picboot-cli) and a demo against a simulated bootloader (picboot-demo).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The runtime dependencies are what dpkg-shlibdeps finds the programs linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
