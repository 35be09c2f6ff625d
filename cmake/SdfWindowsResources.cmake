# Resources of the Windows programs, from the templates in packaging/windows.
#
# sdf_windows_version(TARGET DESCRIPTION): a version record (name, description, the project's
# version: Explorer's "Details" tab) compiled into the program TARGET.
function(sdf_windows_version target description)
  set(SDF_RC_NAME ${target})
  set(SDF_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/windows-resources/${target}/version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# sdf_windows_manifest(TARGET MANIFEST): the application manifest MANIFEST (a template of
# packaging/windows) compiled into TARGET. The Win32 dialog tests get bundlesmith's, so that
# they drive the same common controls as the program.
function(sdf_windows_manifest target manifest)
  set(folder ${PROJECT_BINARY_DIR}/windows-resources/${target})
  get_filename_component(name ${manifest} NAME)
  configure_file(${manifest} ${folder}/${name} @ONLY)
  file(CONFIGURE OUTPUT ${folder}/manifest.rc CONTENT
       "#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${name}\"\n")
  target_sources(${target} PRIVATE ${folder}/manifest.rc)
endfunction()

# The test "windows.resources": each program holds its version record, bundlesmith.exe its
# manifest, sdf.exe and mpdbaker.exe theirs with long paths (read back from the .exe files with windres).
function(sdf_windows_resources_test)
  add_test(NAME windows.resources
           COMMAND ${CMAKE_COMMAND} -DRC=${CMAKE_RC_COMPILER} -DVERSION=${PROJECT_VERSION}
                   -DPROGRAMS=$<TARGET_FILE:sdf>|$<TARGET_FILE:mpdbaker>|$<TARGET_FILE:bundlesmith>
                   -DMANIFEST=$<TARGET_FILE:bundlesmith>
                   -DLONG_PATHS=$<TARGET_FILE:sdf>|$<TARGET_FILE:mpdbaker>
                   -P ${PROJECT_SOURCE_DIR}/cmake/check-windows-resources.cmake)
endfunction()
