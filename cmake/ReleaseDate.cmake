# dravik_release_date(YYYY-MM-DD EPOCH_VARIABLE RFC2822_VARIABLE): the
# seconds since 1970 at noon (UTC) of that day, and the same moment as a
# Debian changelog writes it ("Tue, 22 Dec 2026 12:00:00 +0000"). Fixed
# dates keep the generated documents the same from build to build.
function(dravik_release_date Date EpochVariable Rfc2822Variable)
  if(NOT Date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "release date '${Date}' is not YYYY-MM-DD")
  endif()
  set(CalendarYear ${CMAKE_MATCH_1})
  math(EXPR Year "${CMAKE_MATCH_1}")
  math(EXPR Month "1${CMAKE_MATCH_2} - 100")
  math(EXPR Day "1${CMAKE_MATCH_3} - 100")
  # Days since 1970-01-01 of a proleptic Gregorian date, years counted from
  # March so that the leap day ends a year.
  if(Month LESS_EQUAL 2)
    math(EXPR Year "${Year} - 1")
    math(EXPR MonthFromMarch "${Month} + 9")
  else()
    math(EXPR MonthFromMarch "${Month} - 3")
  endif()
  math(EXPR Era "${Year} / 400")
  math(EXPR YearOfEra "${Year} - ${Era} * 400")
  math(EXPR DayOfYear "(153 * ${MonthFromMarch} + 2) / 5 + ${Day} - 1")
  math(EXPR DayOfEra "${YearOfEra} * 365 + ${YearOfEra} / 4 - ${YearOfEra} / 100 + ${DayOfYear}")
  math(EXPR Days "${Era} * 146097 + ${DayOfEra} - 719468")
  math(EXPR Epoch "${Days} * 86400 + 43200")

  # 1970-01-01 was a Thursday.
  math(EXPR WeekDay "(${Days} + 4) % 7")
  set(WeekDayNames Sun Mon Tue Wed Thu Fri Sat)
  list(GET WeekDayNames ${WeekDay} WeekDayName)
  math(EXPR MonthIndex "${Month} - 1")
  set(MonthNames Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET MonthNames ${MonthIndex} MonthName)
  set(${EpochVariable} ${Epoch} PARENT_SCOPE)
  set(${Rfc2822Variable} "${WeekDayName}, ${Day} ${MonthName} ${CalendarYear} 12:00:00 +0000" PARENT_SCOPE)
endfunction()
