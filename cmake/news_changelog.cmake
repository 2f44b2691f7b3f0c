# Writes NEWS as a Debian changelog, gzip-compressed as Debian installs it:
# each "Quorvin X.Y.Z (YYYY-MM-DD)" entry becomes one changelog entry with
# the entry's text, signed by MAINTAINER at midnight UTC of its date. The
# newest entry's midnight, in seconds since 1970, goes to EPOCH_OUT: the
# time the package's files carry, whoever builds it and whenever.
# cmake -DNEWS=... -DOUT=.../changelog.gz -DEPOCH_OUT=... -DPACKAGE=...
#       -DMAINTAINER=... -DGZIP=... -P news_changelog.cmake
file(STRINGS "${NEWS}" lines)
set(heading "^Quorvin ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
set(days Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)

set(out "")
set(epoch "")
set(body "")
set(trailer "")
macro(close_entry)
  if(trailer)
    string(REGEX REPLACE "\n+$" "\n" body "${body}")
    string(APPEND out "${body}\n${trailer}")
    set(trailer "")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    # The heading's parts first: closing the entry before matches anew.
    set(version ${CMAKE_MATCH_1})
    math(EXPR y "${CMAKE_MATCH_2}")
    math(EXPR m "${CMAKE_MATCH_3}")
    math(EXPR d "${CMAKE_MATCH_4}")
    close_entry()
    # The day of the week (Sakamoto's method; 0 is Sunday).
    math(EXPR mi "${m} - 1")
    list(GET month_offsets ${mi} t)
    set(yy ${y})
    if(m LESS 3)
      math(EXPR yy "${y} - 1")
    endif()
    math(EXPR dow "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${t} + ${d}) % 7")
    list(GET days ${dow} day)
    list(GET months ${mi} month)
    if(epoch STREQUAL "")
      # Days since 1970-01-01 of a proleptic Gregorian date, the year taken
      # from March so that the leap day ends it.
      math(EXPR era "${yy} / 400")
      math(EXPR yoe "${yy} - ${era} * 400")
      math(EXPR mp "(${m} + 9) % 12")
      math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
      math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
      math(EXPR epoch "(${era} * 146097 + ${doe} - 719468) * 86400")
    endif()
    if(d LESS 10)
      set(d "0${d}")
    endif()
    string(APPEND out "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(body "")
    set(trailer " -- ${MAINTAINER}  ${day}, ${d} ${month} ${y} 00:00:00 +0000\n\n")
  elseif(trailer)
    # Blank lines before the entry's first line are dropped.
    if(line STREQUAL "" AND body STREQUAL "")
      continue()
    endif()
    string(APPEND body "${line}\n")
  endif()
endforeach()
close_entry()
if(out STREQUAL "")
  message(FATAL_ERROR "${NEWS} has no release entry")
endif()
string(REGEX REPLACE "\n+$" "\n" out "${out}")
get_filename_component(dir "${OUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${out}")
# -n: no name or time stamp in the header, so the build is reproducible.
execute_process(COMMAND ${GZIP} -9nc INPUT_FILE "${plain}" OUTPUT_FILE "${OUT}"
                COMMAND_ERROR_IS_FATAL ANY)
if(EPOCH_OUT)
  file(WRITE "${EPOCH_OUT}" "${epoch}")
endif()
