# What `cmake --install` lays out for Windows: one folder that runs on a clean
# machine, as windeployqt would make it. The two programs, the Qt DLLs and
# plugins they load, the compiler's runtime DLLs; nothing else. CPack makes a
# .zip of it and an NSIS installer.
install(TARGETS picboot picboot-cli RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

if(MINGW)
  # Found where the compiler's own link would take them from; a MinGW kit on
  # Windows keeps them beside g++.exe instead.
  get_filename_component(compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
      set(found ${compiler_dir}/${dll})
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "The MinGW runtime ${dll} is not where the compiler looks (${found})")
    endif()
    install(FILES ${found} DESTINATION .)
  endforeach()
endif()

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME picboot)
set(CPACK_PACKAGE_VENDOR picboot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flash PIC microcontrollers through their USB HID bootloader")
set(CPACK_PACKAGE_FILE_NAME picboot-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY picboot)
set(CPACK_STRIP_FILES ON)
# Our own template (packaging/windows/NSIS.template.in): the user chooses an
# install for everyone or for themselves alone; a Start-menu entry; an uninstaller.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/picboot.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/picboot.ico)
include(CPack)
