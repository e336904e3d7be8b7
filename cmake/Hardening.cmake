# Debian's hardening for the optimised builds without sanitizers (the package's, the smoke
# run's): the flags dpkg-buildflags gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all on
# Debian 12, position-independent executables, and the source and build folders mapped
# away, so that neither the binaries nor the journal entries (which carry the source file
# of each line) name the folder the program was built in. Sanitizer and fuzzing builds keep
# their own flags.

include(CheckPIESupported)

# Whether this build is hardened: set before the first target is defined.
if(NOT VELKARO_SANITIZE AND NOT VELKARO_FUZZ)
  set(VELKARO_HARDEN ON)
else()
  set(VELKARO_HARDEN OFF)
endif()

if(VELKARO_HARDEN)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # The build folder comes last: it may lie inside the source folder, and the last
  # matching map wins.
  target_compile_options(velkaro_options INTERFACE
    "$<${optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security;-Wdate-time;-D_FORTIFY_SOURCE=2>"
    "$<${optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
  target_link_options(velkaro_options INTERFACE "$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
endif()

# velkaro_harden_static(<target>): a target linked with -static is linked with -static-pie
# in hardened optimised builds, so that it is position-independent like the others
# (glibc's rcrt1.o relocates it at start). CMake's own -pie, which would come after it on
# the command line and make the program dynamic again, is left out for it.
function(velkaro_harden_static target)
  get_target_property(options ${target} LINK_OPTIONS)
  if(NOT VELKARO_HARDEN OR NOT "-static" IN_LIST options)
    return()
  endif()
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  list(TRANSFORM options REPLACE "^-static$" "$<IF:${optimised},-static-pie,-static>")
  set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE) # unset: no -pie from CMake
  target_compile_options(${target} PRIVATE -fPIE)
endfunction()
