# One interface target carries the language standard, warnings and Qt defines;
# every target of the project links it. The warnings hold for our own sources only:
# Qt, GoogleTest, libzip and pugixml come in through imported targets, whose include
# folders CMake passes as system includes (-isystem), so their headers do not count.
# The same flags are valid for g++, clang++ and the MinGW cross-compiler.
add_library(krna_common INTERFACE)
add_library(krna::common ALIAS krna_common)
target_compile_features(krna_common INTERFACE cxx_std_20)
target_compile_options(krna_common INTERFACE -Wall -Wextra -Wno-unused-parameter
  -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor -Wshadow -Wconversion -pedantic)
if(KRNA_WARNINGS_AS_ERRORS)
  target_compile_options(krna_common INTERFACE -Werror)
endif()
target_compile_definitions(krna_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  KRNA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  KRNA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  KRNA_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  KRNA_VERSION_TEXT="${PROJECT_VERSION}")
target_include_directories(krna_common INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(WIN32)
  # Windows 10 API level; Unicode Win32 calls; the few POSIX calls of the shared file
  # code map onto the Win32 ones through one header given to every source.
  target_compile_definitions(krna_common INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
    NOMINMAX WIN32_LEAN_AND_MEAN)
  target_compile_options(krna_common INTERFACE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/src/shared/PosixOnWindows.h")
endif()

if(KRNA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KRNA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
if(KRNA_SANITIZE OR KRNA_FUZZ)
  # Any finding ends the process: a sanitizer report fails the test that caused it.
  set(krna_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(KRNA_FUZZ)
    list(APPEND krna_sanitizers -fsanitize=fuzzer-no-link)
  endif()
  target_compile_options(krna_common INTERFACE ${krna_sanitizers})
  target_link_options(krna_common INTERFACE -fsanitize=address,undefined)
endif()

# krna_add_test(NAME SOURCES source... LIBS lib... [TIMEOUT seconds])
# One executable per test file group, registered with CTest through gtest_discover_tests.
function(krna_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} krna_test_support GTest::gtest GTest::gtest_main krna::common)
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests are listed when ctest runs them (through the emulator, Wine),
    # not at build time.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# The platform layer is chosen by file name: on Windows, X.cpp is replaced by XWin.cpp
# where that file exists; elsewhere every *Win.cpp is left out.
function(krna_select_platform_sources list_var)
  set(kept)
  foreach(f ${${list_var}})
    if(f MATCHES "Win\\.cpp$")
      if(WIN32)
        list(APPEND kept ${f})
      endif()
      continue()
    endif()
    string(REGEX REPLACE "\\.cpp$" "Win.cpp" windows_form "${f}")
    if(WIN32 AND EXISTS "${windows_form}")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# krna_add_library(NAME ALIAS DEPS...)
# A subsystem library made of every .cpp file in its folder (subfolders included).
function(krna_add_library name alias)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  krna_select_platform_sources(sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC krna::common ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE krna::common ${ARGN})
  endif()
  add_library(${alias} ALIAS ${name})
endfunction()
