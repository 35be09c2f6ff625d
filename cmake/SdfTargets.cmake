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
set(SDF_INSTALLED_LIBRARIES sdf_platform sdf_scrambler sdf_archive sdf_filelayer sdf_builder
                            sdf_mp3prep)

add_library(sdf_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(sdf_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 (the Release builds, native and MinGW) reports std::string's and
  # std::vector's own copies as overlapping or overflowing (GCC bug 105329 and its kin): false
  # positives of that major version only, so the check stays on for every other compiler.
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
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder} COMPONENT dev)
  endif()
endfunction()

# sdf_target_defaults(TARGET): the warnings, for every target of the project.
function(sdf_target_defaults target)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT "$<BUILD_INTERFACE:sdf_warnings>" IN_LIST links)
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:sdf_warnings>)
  endif()
endfunction()

# sdf_warnings_on_every_target(): gives the warnings to each target of the source tree that
# compiles code and did not ask for them itself (test helpers, benchmarks, fuzz mains), so that
# no target is built without them. Called once, after the last add_subdirectory.
function(sdf_warnings_on_every_target)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        sdf_target_defaults(${target})
      endif()
    endforeach()
  endwhile()
endfunction()
