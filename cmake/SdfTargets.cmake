# How the project's targets are made: one warnings target, and the include scope that makes the
# layering a build rule.
#
# Every header is included by its path from the source root ("platform/file.h"), but no target
# sees the source root. Each library target gets an include root of its own in the build tree,
# holding links to just the headers of its folder (build/include/<target>/<folder>/<name>.h),
# and hands it on PUBLIC or PRIVATE as its dependencies say. A file can include a header only
# when its target links the header's target, so an include that goes against the layering
# (programs -> builder/mp3prep -> archive/filelayer -> platform) fails to build.

# The libraries an application can link (cmake/SdfPackage.cmake).
set(SDF_INSTALLED_LIBRARIES sdf_platform sdf_scrambler sdf_archive sdf_filelayer sdf_builder)

add_library(sdf_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(sdf_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()
if(MINGW)
  # GCC 12 at -O3 reports std::string's own copies as overlapping or overflowing (GCC bug
  # 105329); the MinGW build is the one built with -O3.
  target_compile_options(sdf_warnings INTERFACE -Wno-restrict -Wno-stringop-overflow)
endif()
if(SDF_WERROR)
  target_compile_options(sdf_warnings INTERFACE -Werror)
endif()

# sdf_expose_headers(TARGET PUBLIC|PRIVATE FOLDER [HEADER...]): lets TARGET (and with PUBLIC its
# users) include FOLDER's headers, all of them or the ones named, as "FOLDER/HEADER". PUBLIC
# headers are installed under include/FOLDER.
function(sdf_expose_headers target scope folder)
  set(headers ${ARGN})
  if(NOT headers)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  endif()
  string(TOLOWER ${scope} kind)
  set(root ${PROJECT_BINARY_DIR}/include/${target}-${kind})
  file(MAKE_DIRECTORY ${root}/${folder})
  set(installed)
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header}
         SYMBOLIC COPY_ON_ERROR)
    list(APPEND installed ${PROJECT_SOURCE_DIR}/${folder}/${header})
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
  if(scope STREQUAL "PUBLIC" AND target IN_LIST SDF_INSTALLED_LIBRARIES)
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endif()
endfunction()

# sdf_target_defaults(TARGET): the warnings, for every target of the project.
function(sdf_target_defaults target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:sdf_warnings>)
endfunction()
