# Builds that give the same bytes from any folder and on any day: the paths
# of the source and build folders are mapped out of what the compiler writes
# (debug data, __FILE__, and so the build-id), and the packages date their
# files and archive members by SOURCE_DATE_EPOCH: the caller's, or else noon
# of the release date.

include(${CMAKE_CURRENT_LIST_DIR}/ReleaseDate.cmake)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DRAVIK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  dravik_release_date(${DRAVIK_RELEASE_DATE} DRAVIK_SOURCE_DATE_EPOCH ReleaseRfc2822)
endif()

# GCC and Clang both try the more specific build folder first when it lies
# inside the source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
