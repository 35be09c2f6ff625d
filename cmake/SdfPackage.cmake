# What `cmake --install` and `cpack` ship, in two components: "programs" (the default of every
# install rule: the programs, the desktop entry and icons, man pages, completions, the
# licences) and "dev" (the static libraries with their headers and a package configuration, so
# that an application can find_package(SdfToolkit) and link sdf::filelayer or sdf::mp3prep).
# On Linux `--target package` makes one Debian package of each (sdf-toolkit and
# sdf-toolkit-dev); on Windows one zip holds both, with a README.txt, the licences of what the
# programs link in, and what LGPL 2.1 asks for libmpg123 (see README.md, "Windows").
include(CMakePackageConfigHelpers)

set(sdf_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/SdfToolkit)
install(TARGETS ${SDF_INSTALLED_LIBRARIES}
        EXPORT SdfToolkitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT SdfToolkitTargets NAMESPACE sdf:: DESTINATION ${sdf_config_dir} COMPONENT dev)

# What the configuration must find for the libraries' own links: libdeflate when sdf_archive
# was built with it (its find module goes along), the static zlib for the static Windows
# libraries.
get_target_property(sdf_archive_links sdf_archive LINK_LIBRARIES)
if("Libdeflate::Libdeflate" IN_LIST sdf_archive_links)
  set(SDF_CONFIG_LIBDEFLATE ON)
  install(FILES cmake/FindLibdeflate.cmake DESTINATION ${sdf_config_dir} COMPONENT dev)
else()
  set(SDF_CONFIG_LIBDEFLATE OFF)
endif()
if(WIN32)
  set(SDF_CONFIG_STATIC_ZLIB ON)
else()
  set(SDF_CONFIG_STATIC_ZLIB OFF)
endif()
configure_package_config_file(cmake/SdfToolkitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/SdfToolkitConfig.cmake
                              INSTALL_DESTINATION ${sdf_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SdfToolkitConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SdfToolkitConfig.cmake
              ${PROJECT_BINARY_DIR}/SdfToolkitConfigVersion.cmake
        DESTINATION ${sdf_config_dir} COMPONENT dev)

if(WIN32)
  # README.txt for Notepad and Explorer: CRLF line endings whatever the checkout has.
  configure_file(packaging/windows/README.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt README.md LICENSE DESTINATION .)
  # The libraries inside the .exe files: CLI11 (sdf.exe and mpdbaker.exe), zlib, libmpg123, and
  # the compiler's runtime (libstdc++ under the GCC runtime library exception, mingw-w64's CRT
  # and winpthreads).
  set(sdf_licences
    CLI11.txt ${PROJECT_SOURCE_DIR}/licenses/CLI11.txt
    zlib.txt ${SDF_WINDOWS_DEPS}/share/doc/zlib/copyright
    libmpg123.txt ${SDF_WINDOWS_DEPS}/share/doc/libmpg123/COPYING
    mingw-w64-runtime.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
    gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
  )
  while(sdf_licences)
    list(POP_FRONT sdf_licences name file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/setup-windows.sh")
    endif()
    install(FILES ${file} DESTINATION licenses RENAME ${name})
  endwhile()
  # LGPL 2.1 section 6(a): mpdbaker's object code and the libraries it links (lib/, with the
  # rest of the toolkit's), to relink it with another libmpg123.
  install(FILES $<TARGET_OBJECTS:mpdbaker> DESTINATION relink)
  install(FILES cmake/relink-mpdbaker.txt DESTINATION relink RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_PACKAGE_FILE_NAME sdf-toolkit-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  # Debian's places: the licence as the package's copyright file, beside the others'.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  install(FILES licenses/CLI11.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sdf-toolkit-dev
          RENAME copyright COMPONENT dev)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_PACKAGE_CONTACT "SDF toolkit developers")
  # The programs' library dependencies from their ELF headers (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME sdf-toolkit)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "SDF archive tools: sdf (pack, list, verify, \
extract), mpdbaker (MP3 to MPD) and the bundlesmith desktop program.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME sdf-toolkit-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libmpg123-dev, pkg-config, cmake")
  if(SDF_CONFIG_LIBDEFLATE)
    string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libdeflate-dev")
  endif()
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "SDF toolkit static libraries and headers, for find_package(SdfToolkit) in CMake.")
endif()

set(CPACK_PACKAGE_NAME sdf-toolkit)
set(CPACK_PACKAGE_VENDOR "SDF toolkit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build, list, verify and extract SDF archives")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs dev)
include(CPack)
