# cmake -DRC=windres -DVERSION=X.Y.Z -DPROGRAMS="a.exe|b.exe" -DMANIFEST=c.exe
# -DLONG_PATHS="a.exe|b.exe" -P THIS: fails unless every program holds a version record of
# VERSION, MANIFEST an application manifest with visual styles, per-monitor DPI awareness and
# long paths, and each of LONG_PATHS a manifest with long paths.
function(resources_of exe out)
  execute_process(COMMAND ${RC} -i ${exe} -O rc OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RC} cannot read the resources of ${exe}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(exe IN LISTS programs)
  resources_of(${exe} text)
  get_filename_component(name ${exe} NAME)
  foreach(value "\"FileVersion\", \"${VERSION}\"" "\"ProductVersion\", \"${VERSION}\""
                "\"OriginalFilename\", \"${name}\"")
    string(FIND "${text}" "VALUE ${value}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${exe}: no VALUE ${value} in its version record")
    endif()
  endforeach()
endforeach()

resources_of(${MANIFEST} text)
foreach(setting "Microsoft.Windows.Common-Controls" ">PerMonitorV2, PerMonitor<"
                ">true</longPathAware>" "RT_MANIFEST")
  string(FIND "${text}" "${setting}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${MANIFEST}: its manifest lacks ${setting}")
  endif()
endforeach()

string(REPLACE "|" ";" longPathPrograms "${LONG_PATHS}")
foreach(exe IN LISTS longPathPrograms)
  resources_of(${exe} text)
  foreach(setting ">true</longPathAware>" "RT_MANIFEST" "asInvoker")
    string(FIND "${text}" "${setting}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${exe}: its manifest lacks ${setting}")
    endif()
  endforeach()
endforeach()
