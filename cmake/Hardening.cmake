# Debian's hardening for the optimised builds without sanitizers (the package's, the smoke
# run's): the flags dpkg-buildflags gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all on
# Debian 12, position-independent executables, and the source and build folders mapped
# away, so that neither the binaries nor the journal entries (which carry the source file
# of each line) name the folder the program was built in. Their code and data go to a
# section per function and object, which costs nothing where nothing is collected and lets
# VelkaroHook, linked with --gc-sections, leave out what it never reaches. Sanitizer and
# fuzzing builds keep their own flags.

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
    "$<${optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>"
    "$<${optimised}:-ffunction-sections;-fdata-sections>")
  target_link_options(velkaro_options INTERFACE "$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
endif()
