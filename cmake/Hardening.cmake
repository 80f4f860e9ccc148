# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all): stack protector, checked string and memory functions,
# format checks, position-independent programs and read-only relocations
# bound at start. Debug builds go without: _FORTIFY_SOURCE needs an
# optimising build, and the sanitizers bring checks of their own.

option(DRAVIK_HARDENING "Build optimised configurations with Debian's hardening flags" ON)

if(DRAVIK_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(Optimised $<NOT:$<CONFIG:Debug>>)
  add_compile_options($<${Optimised}:-fstack-protector-strong> $<${Optimised}:-Wformat>
                      $<${Optimised}:-Werror=format-security>)
  add_compile_definitions($<${Optimised}:_FORTIFY_SOURCE=2>)
  add_link_options($<${Optimised}:LINKER:-z,relro> $<${Optimised}:LINKER:-z,now>)
endif()
