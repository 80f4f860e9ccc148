# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS). cpack
# gives the three members of a .deb (debian-binary, control.tar.gz,
# data.tar.gz) the modes their files had on disk, so the packaging user's
# umask reached the package's bytes. Here each member's mode field in the ar
# header is set to 100644, as dpkg-deb writes it. The field keeps its width,
# so nothing else of the file moves.

# ar: an 8-byte magic, then each member a 60-byte header (name 16, date 12,
# owner 6, group 6, mode 8, size 10, end 2) and its data, padded to even.
set(HeaderSize 60)
set(ModeOffset 40)
set(SizeOffset 48)

foreach(Deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT Deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${Deb} DebSize)
  set(Offset 8)
  while(Offset LESS DebSize)
    math(EXPR FieldAt "${Offset} + ${SizeOffset}")
    file(READ ${Deb} MemberSize OFFSET ${FieldAt} LIMIT 10)
    string(STRIP "${MemberSize}" MemberSize)
    if(NOT MemberSize MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${Deb}: no ar member header at byte ${Offset}")
    endif()
    math(EXPR ModeAt "${Offset} + ${ModeOffset}")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none" sh ${Deb} ${ModeAt}
      RESULT_VARIABLE Failed)
    if(Failed)
      message(FATAL_ERROR "${Deb}: could not set the mode of the member at byte ${Offset}")
    endif()
    math(EXPR Offset "${Offset} + ${HeaderSize} + ${MemberSize} + ${MemberSize} % 2")
  endwhile()
endforeach()
