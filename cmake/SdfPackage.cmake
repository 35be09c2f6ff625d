# What `cmake --install` and `cpack` ship: the programs; the static libraries with their headers
# and a package configuration, so that an application can find_package(SdfToolkit) and link
# sdf::filelayer; on Windows also the README, the licences of what the programs link in, and
# what LGPL 2.1 asks for libmpg123 (see README.md, "Windows").
include(CMakePackageConfigHelpers)

set(sdf_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/SdfToolkit)
install(TARGETS ${SDF_INSTALLED_LIBRARIES}
        EXPORT SdfToolkitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT SdfToolkitTargets NAMESPACE sdf:: DESTINATION ${sdf_config_dir})
configure_package_config_file(cmake/SdfToolkitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/SdfToolkitConfig.cmake
                              INSTALL_DESTINATION ${sdf_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SdfToolkitConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SdfToolkitConfig.cmake
              ${PROJECT_BINARY_DIR}/SdfToolkitConfigVersion.cmake
        DESTINATION ${sdf_config_dir})

if(WIN32)
  install(FILES README.md DESTINATION .)
  # The libraries inside the .exe files: zlib, libmpg123, and the compiler's runtime (libstdc++
  # under the GCC runtime library exception, mingw-w64's CRT and winpthreads).
  set(sdf_licences
    zlib.txt /usr/share/doc/libz-mingw-w64-dev/copyright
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
  # LGPL 2.1 section 6(a): mpdbaker's object code and the libraries it links, to relink it with
  # another libmpg123.
  install(TARGETS sdf_mp3prep ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES $<TARGET_OBJECTS:mpdbaker> DESTINATION relink)
  install(FILES cmake/relink-mpdbaker.txt DESTINATION relink RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()

set(CPACK_PACKAGE_NAME sdf-toolkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME sdf-toolkit-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
