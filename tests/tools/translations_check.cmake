# Every text of the window has its English translation: lupdate, run over the sources into a
# copy of res/kestrix_en.ts, leaves no entry unfinished (a text added or changed since the .ts
# was last brought up to date shows up here too).
#   cmake -DLUPDATE=path -DPROJECT_IN=kestrix_app_project.cmake -DGENERATE_PROJECT=path
#         -DTS=res/kestrix_en.ts -DWORK=dir -DOPTIONS=a,b,... -P translations_check.cmake
# PROJECT_IN is the lupdate project that qt_add_translations writes at configure time (sources
# and include paths); Qt's GenerateLUpdateProject.cmake turns it into lupdate's JSON here, so the
# check needs no earlier run of the update_translations target.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(PROJECT "${WORK}/project.json")
execute_process(COMMAND "${CMAKE_COMMAND}" -DIN_FILE=${PROJECT_IN} -DOUT_FILE=${PROJECT}
                        -P "${GENERATE_PROJECT}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate project not made (${status}):\n${out}")
endif()
file(COPY "${TS}" DESTINATION "${WORK}")
get_filename_component(name "${TS}" NAME)
string(REPLACE "," ";" options "${OPTIONS}")
execute_process(COMMAND "${LUPDATE}" -project "${PROJECT}" ${options} -ts "${WORK}/${name}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status}):\n${out}")
endif()
file(READ "${WORK}/${name}" ts)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*(<comment>[^<]*</comment>[ \n]*)?<translation type=\"unfinished\"" unfinished "${ts}")
cmake_policy(SET CMP0007 NEW)
list(LENGTH unfinished count)
if(count GREATER 0)
  set(list "")
  foreach(u IN LISTS unfinished)
    string(REGEX MATCH "<source>([^<]*)</source>" ignored "${u}")
    string(APPEND list "  ${CMAKE_MATCH_1}\n")
  endforeach()
  message(FATAL_ERROR "${count} text(s) without an English translation in ${name} "
                      "(cmake --build BUILD --target update_translations, then translate):\n${list}")
endif()
file(REMOVE_RECURSE "${WORK}")
