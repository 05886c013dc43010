# Writes a gzip-compressed man page of user commands from a program's --help.
#   cmake -DPROGRAM=path -DNAME=kestrix -DSUMMARY="..." -DVERSION=1.5 -DOUT=kestrix.1.gz -P help_to_man.cmake
execute_process(
  COMMAND "${PROGRAM}" --help
  OUTPUT_VARIABLE help
  RESULT_VARIABLE status
  ERROR_VARIABLE ignored)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
# roff: backslashes doubled, a line that starts with a dot or quote made plain text.
string(REPLACE "\\" "\\\\" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" title)
set(page ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}
.fi
.SH SEE ALSO
kestrix(1), kestrix\\-cli(1), kestrix\\-sim(1)
")
get_filename_component(dir "${OUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${page}")
# -n: no name or time stamp in the archive, so that the package builds the same each time.
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()
