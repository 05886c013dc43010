# cmake --install of the build into a temporary prefix: the three programs, the desktop entry,
# AppStream metadata, every hicolor icon and a man page per program made from its --help.
#   cmake -DBUILD=dir -DPREFIX=dir -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
set(expected
  bin/kestrix bin/kestrix-cli bin/kestrix-sim
  share/applications/io.github.kestrix.Kestrix.desktop
  share/metainfo/io.github.kestrix.Kestrix.metainfo.xml
  share/man/man1/kestrix.1.gz share/man/man1/kestrix-cli.1.gz share/man/man1/kestrix-sim.1.gz)
foreach(size 16 22 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/kestrix.png)
endforeach()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(program kestrix kestrix-cli kestrix-sim)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --help OUTPUT_VARIABLE help RESULT_VARIABLE s)
  execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/${program}.1.gz" OUTPUT_VARIABLE page)
  string(REGEX MATCH "[^\n]*--[a-z][^\n]*" option "${help}")
  string(REPLACE "\\" "\\\\" option "${option}")
  string(FIND "${page}" "${option}" at)
  if(NOT s EQUAL 0 OR option STREQUAL "" OR at EQUAL -1)
    message(FATAL_ERROR "${program}: its man page does not hold its --help (${option})")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/io.github.kestrix.Kestrix.desktop" entry)
if(NOT entry MATCHES "\nExec=kestrix[ \n]" OR NOT entry MATCHES "\nIcon=kestrix\n")
  message(FATAL_ERROR "the desktop entry does not start kestrix with its icon")
endif()
file(REMOVE_RECURSE "${PREFIX}")
